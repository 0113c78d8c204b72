// The Feishu bot's settings: the record FeishuConfig, kept in feishu.json in
// the data directory, with the app secret and a given API key held in the
// protected secret store instead of the file. Values the user leaves empty
// are found on the machine at every load (Claude Desktop's policy key, its
// claude-code folder, the user's Claude plugin folder) and never written back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "platform/host.hpp"

namespace velmora::feishu {

struct FeishuConfig {
    std::string app_id;
    std::string app_secret;
    std::string api_key;
    std::optional<std::string> base_url;
    std::string claude_path;
    std::vector<std::string> plugin_dirs;
    bool auto_start = false;

    bool operator==(const FeishuConfig&) const = default;
};

}  // namespace velmora::feishu

template <>
struct velmora::json::Record<velmora::feishu::FeishuConfig> {
    using C = velmora::feishu::FeishuConfig;
    static constexpr const char* name = "FeishuConfig";
    static constexpr auto fields = std::tuple{
        json::required("app_id", &C::app_id),
        json::required("app_secret", &C::app_secret),
        json::required("api_key", &C::api_key),
        json::optional("base_url", &C::base_url),
        json::required("claude_path", &C::claude_path),
        json::defaulted("plugin_dirs", &C::plugin_dirs),
        json::defaulted("auto_start", &C::auto_start)};
};

namespace velmora::feishu {

// Names of the values in the protected secret store.
inline constexpr const char* APP_SECRET_NAME = "feishu.app_secret";
inline constexpr const char* API_KEY_NAME = "feishu.api_key";
inline constexpr const char* BASE_URL_VALUE = "inferenceGatewayBaseUrl";

// feishu.json in the data directory; nothing when that is unknown.
std::optional<std::filesystem::path> feishu_config_path(const platform::Host& host);

// The file's text: the record in field order, two blanks per level, no line
// feed at the end. The caller blanks the secrets first.
Result<std::string> config_file_text(const FeishuConfig& config);

// Reads feishu.json's text strictly; the secrets still as the file holds them.
Result<FeishuConfig> parse_config_file(std::string_view text);

// The newest claude.exe of Claude Desktop: %LOCALAPPDATA%\Claude-3p\claude-code\<version>\claude.exe,
// else the same under %APPDATA% (earlier releases); "" when neither has one.
std::string detect_claude_path(const platform::Environment& env);
// The folders of %USERPROFILE%\.claude\plugins in listing order, leaving
// out names that begin with "_" or ".".
std::vector<std::string> detect_plugin_dirs(const platform::Environment& env);

// The stored record with its secrets and the detected values filled in.
// Never fails; every missing source leaves its field empty.
FeishuConfig load_feishu_config(const platform::Host& host);

// Writes feishu.json (secrets moved to the protected store), replacing the
// whole file. Nothing is filled or checked.
Status save_feishu_config(const platform::Host& host, const FeishuConfig& config);

// Page commands.
Result<Json> feishu_get_config(commands::Context& ctx, const commands::Args& args);
Result<Json> feishu_save_config(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::feishu
