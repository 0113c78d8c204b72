#include "feishu/config.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "account/claude_settings.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"
#include "state/system_helpers.hpp"

namespace velmora::feishu {

namespace fs = std::filesystem;

namespace {

// The folder named by the variable plus the tail, when the variable holds
// valid, non-empty Unicode text (an empty one would point into the working
// folder).
std::optional<fs::path> env_folder(const platform::Environment& env, const char* name) {
    auto value = env.get(name);
    if (!value || value->empty() || decode_utf8_lossy(*value) != *value) return std::nullopt;
    return platform::path_from_text(*value);
}

// The protected value, or nothing (also when the store cannot be read).
std::optional<std::string> protected_value(platform::SecretStore& store, const char* name) {
    auto r = store.read(name);
    if (!r || !*r) return std::nullopt;
    return **r;
}

// Keeps a non-empty value in the store, or removes the stored one.
Status protect(platform::SecretStore& store, const char* name, const std::string& value) {
    if (!value.empty()) return store.write(name, value);
    auto removed = store.remove(name);
    if (!removed) return err(removed.error());
    return {};
}

}  // namespace

std::optional<fs::path> feishu_config_path(const platform::Host& host) {
    auto dir = state::data_dir(host);
    if (!dir) return std::nullopt;
    return *dir / "feishu.json";
}

Result<std::string> config_file_text(const FeishuConfig& config) {
    try {
        return json::write(config).dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return err(e.what());
    }
}

Result<FeishuConfig> parse_config_file(std::string_view text) { return json::read_text<FeishuConfig>(text); }

namespace {

// The newest <root>\<version>\claude.exe: the greatest folder name first,
// names compared byte by byte; "" when there is none.
std::string newest_claude_exe(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return {};
    std::vector<fs::path> versions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !type_ec) versions.push_back(it->path());
    }
    std::sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return platform::path_text(a.filename()) > platform::path_text(b.filename());
    });
    for (const auto& dir : versions) {
        const fs::path exe = dir / "claude.exe";
        std::error_code exists_ec;
        if (fs::exists(fs::symlink_status(exe, exists_ec))) return platform::path_text(exe);
    }
    return {};
}

}  // namespace

std::string detect_claude_path(const platform::Environment& env) {
    // Current releases of Claude Desktop keep it under %LOCALAPPDATA%, earlier
    // ones under %APPDATA%.
    for (const char* var : {"LOCALAPPDATA", "APPDATA"}) {
        auto base = env_folder(env, var);
        if (!base) continue;
        if (auto exe = newest_claude_exe(*base / "Claude-3p" / "claude-code"); !exe.empty()) return exe;
    }
    return {};
}

std::vector<std::string> detect_plugin_dirs(const platform::Environment& env) {
    std::vector<std::string> dirs;
    auto profile = env_folder(env, "USERPROFILE");
    if (!profile) return dirs;
    const fs::path root = *profile / ".claude" / "plugins";
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return dirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        const std::string name = platform::path_text(it->path().filename());
        if (!name.empty() && (name.front() == '_' || name.front() == '.')) continue;
        if (auto text = platform::path_text_strict(it->path())) dirs.push_back(std::move(*text));
    }
    return dirs;
}

FeishuConfig load_feishu_config(const platform::Host& host) {
    FeishuConfig config;
    if (auto path = feishu_config_path(host)) {
        if (auto text = state::read_file_whole(*path)) {
            if (auto stored = parse_config_file(*text)) {
                config = std::move(*stored);
                // An empty field in the file means the value is protected; a
                // plain value left by an earlier version is taken as it is.
                if (config.app_secret.empty())
                    if (auto v = protected_value(host.secrets, APP_SECRET_NAME)) config.app_secret = std::move(*v);
                if (config.api_key.empty())
                    if (auto v = protected_value(host.secrets, API_KEY_NAME)) config.api_key = std::move(*v);
            }
        }
    }
    if (config.api_key.empty()) {
        if (auto key = account::read_policy_api_key(host)) config.api_key = std::move(*key);
    }
    if (!config.base_url || config.base_url->empty()) {
        if (auto url = state::reg_query_text(host, account::POLICY_KEY, BASE_URL_VALUE))
            config.base_url = std::move(*url);
    }
    if (config.claude_path.empty()) config.claude_path = detect_claude_path(host.env);
    if (config.plugin_dirs.empty()) config.plugin_dirs = detect_plugin_dirs(host.env);
    return config;
}

Status save_feishu_config(const platform::Host& host, const FeishuConfig& config) {
    auto dir = state::data_dir(host);
    if (!dir) return err("拿不到配置目录");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return err("创建目录失败: " + ec.message());

    // The secrets go to the protected store first; the file only ever
    // holds them blank, and is not written when they cannot be kept.
    if (auto s = protect(host.secrets, APP_SECRET_NAME, config.app_secret); !s)
        return err("保存密钥失败: " + s.error());
    if (auto s = protect(host.secrets, API_KEY_NAME, config.api_key); !s) return err("保存密钥失败: " + s.error());

    FeishuConfig on_disk = config;
    on_disk.app_secret.clear();
    on_disk.api_key.clear();
    auto text = config_file_text(on_disk);
    if (!text) return err("写文件失败: " + text.error());
    if (auto w = state::write_file_whole(*dir / "feishu.json", *text); !w) return err("写文件失败: " + w.error());
    return {};
}

Result<Json> feishu_get_config(commands::Context& ctx, const commands::Args&) {
    return json::write(load_feishu_config(ctx.host));
}

Result<Json> feishu_save_config(commands::Context& ctx, const commands::Args& args) {
    auto config = json::read<FeishuConfig>(args.record("config"));
    if (!config) return err(config.error());
    if (auto s = save_feishu_config(ctx.host, *config); !s) return err(s.error());
    return Json(nullptr);
}

}  // namespace velmora::feishu
