/*
 * Points Claude Desktop at the gateway by writing the same provider, address and key to two
 * places: a JSON entry in the config library and values under the registry policy key. Registry
 * access goes through child processes whose exit codes decide success, with an elevated retry for
 * the key alone. write_policy_api_key writes both places and treats the policy value as decisive,
 * while a failed library write is only recorded. apply_api_key stands in front of it and skips the
 * registry write when the stored value already matches.
 */
#include "account/claude_settings.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/json_read.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"
#include "state/system_helpers.hpp"

namespace velmora::account {

namespace fs = std::filesystem;
using platform::Host;

namespace {

// "https://dl.velmora.example:443/x" -> "dl.velmora.example".
std::string host_of(std::string_view url) {
    // Text without "://" is taken from its start, so "a.example/x" gives "a.example"; with none of
    // the end characters the whole rest is the host.
    if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
    return std::string(url.substr(0, url.find_first_of(":/?#")));
}

// The maker's own hosts come from the release settings, so the lists stay
// the same whatever address a development build points at.
std::string maker_download_host() { return host_of(builtin_settings().download_host); }
std::string maker_domain_wildcard() { return "*." + host_of(builtin_settings().website_url); }

std::string io_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Writes the bytes, creating or truncating the file; the cause on failure.
Status write_file(const fs::path& path, const std::string& bytes) {
    // Cleared first so that a value left by an earlier call is not reported as this file's cause.
    // Streams need not set errno, hence the EIO fallback in the checks below.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return err(io_error_text(errno ? errno : EIO));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Small writes may sit in the stream's buffer until now, so a full disk can first show at the
    // flush; closing can fail as well and is checked separately.
    out.flush();
    if (!out) return err(io_error_text(errno ? errno : EIO));
    out.close();
    if (out.fail()) return err(io_error_text(errno ? errno : EIO));
    return {};
}

// Asks for metadata without opening the file, so one that exists but is locked or denied for
// reading can still count as present.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// Bytes about to be replaced because they could not be read as JSON are kept
// beside the entry ("<entry>.bak"), so nothing the user had is lost.
void keep_unreadable_copy(const fs::path& entry, const std::string& text) {
    // An empty file holds nothing to keep. Otherwise there is one copy per entry, and a later
    // unreadable text replaces the earlier copy.
    if (text.empty()) return;
    fs::path kept = entry;
    kept += ".bak";
    std::ofstream out(kept, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The entry's starting object: the file's object, an empty one when the file
// is missing, unreadable or not JSON, an error when it is JSON but no object.
Result<Json> start_object(const fs::path& entry) {
    if (!metadata_readable(entry)) return Json::object();
    std::string text;
    try {
        std::ifstream in(entry, std::ios::binary);
        if (!in) return Json::object();
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return Json::object();
    } catch (const std::exception&) {  // a folder by that name, a read error
        return Json::object();
    }
    // Lossy decoding replaces invalid sequences, so the result equals the input only for valid
    // UTF-8. Other bytes are treated like broken JSON: copied aside, then replaced by a fresh
    // object.
    auto parsed = decode_utf8_lossy(text) == text ? json::parse_bounded(text) : Result<Json>(err("not UTF-8"));
    if (!parsed) {
        keep_unreadable_copy(entry, text);
        return Json::object();
    }
    // Valid JSON of another shape, such as [1], is refused instead of replaced, so
    // write_config_library stops before touching the file.
    if (!parsed->is_object()) return err("config json is not object");
    return std::move(*parsed);
}

void record_write_json(telemetry::Recorder& telemetry, const Status& written) {
    if (written) telemetry.track("write_json", "ok");
    else telemetry.track("write_json", "fail", written.error());
}

}  // namespace

const std::vector<std::string>& policy_allowed_hosts() {
    // Built once, on first use. entry_allowed_hosts picks from this list by position, so inserting
    // or reordering among the first six changes the config library entry too.
    static const std::vector<std::string> hosts = {
        "open.feishu.cn",       // Feishu open platform API
        "*.feishu.cn",          //
        "*.larksuite.com",      // Lark
        "oapi.dingtalk.com",    // DingTalk open API
        "qyapi.weixin.qq.com",  // WeCom API
        maker_download_host(),  //
        maker_domain_wildcard(),
        "yuque.com",  //
        "*.yuque.com",
        "docs.qq.com",  // Tencent Docs
        "*.qq.com",
        "notion.com",
        "*.notion.com",
        "*.notion.so",
        "slack.com",
        "*.slack.com",
        "hooks.slack.com",  // Slack incoming webhooks
        "discord.com",
        "*.discord.com",
        "api.telegram.org",  // Telegram bot API
        "sentry.io",
        "*.sentry.io",
        "mailgun.net",
        "*.mailgun.net",
        "api.sendgrid.com",
        "smtp.qiye.aliyun.com",  // Aliyun enterprise mail SMTP
        "smtp.exmail.qq.com",    // Tencent enterprise mail SMTP
        "smtp.163.com",          // NetEase 163 mail SMTP
        "smtp.qq.com",           // QQ mail SMTP
    };
    return hosts;
}

const std::vector<std::string>& entry_allowed_hosts() {
    static const std::vector<std::string> hosts = [] {
        const auto& p = policy_allowed_hosts();
        // Positions 5, 0, 1 and 2 are the maker's download host, open.feishu.cn, *.feishu.cn and
        // *.larksuite.com, in that order.
        return std::vector<std::string>{p[5], p[0], p[1], p[2]};
    }();
    return hosts;
}

std::string policy_allowed_hosts_text() {
    std::string text = "[";
    for (const auto& h : policy_allowed_hosts()) {
        // The text is just "[" before the first host, so a size above 1 means a host is already
        // there and a comma is due. dump() adds the quotes and any escapes.
        if (text.size() > 1) text += ',';
        text += Json(h).dump();
    }
    return text + "]";
}

std::vector<std::vector<std::string>> baseline_runs(const Settings& settings) {
    // /f makes reg.exe overwrite an existing value without asking; a question would leave the run
    // waiting for an answer.
    auto sz = [](const char* name, std::string data) {
        return std::vector<std::string>{"add", POLICY_KEY, "/v", name, "/t", "REG_SZ", "/d", std::move(data), "/f"};
    };
    // The order is a contract with write_policy_baseline, which files results by position: the
    // five writes come first and the removal last.
    return {
        sz("inferenceProvider", "gateway"),
        sz("inferenceGatewayBaseUrl", settings.gateway_base_url),
        sz("inferenceGatewayAuthScheme", "bearer"),
        sz("coworkEgressAllowedHosts", policy_allowed_hosts_text()),
        {"add", POLICY_KEY, "/v", "disableDeploymentModeChooser", "/t", "REG_DWORD", "/d", "1", "/f"},
        {"delete", POLICY_KEY, "/v", "disableAutoUpdates", "/f"},
    };
}

bool BaselineOutcome::all_writes_ok() const {
    for (bool w : writes)
        if (!w) return false;
    return true;
}

BaselineOutcome write_policy_baseline(const Host& host, const Settings& settings) {
    BaselineOutcome outcome;
    const auto runs = baseline_runs(settings);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto run = host.runner.run("reg", runs[i]);
        const bool ok = run && run->exit_code == 0;
        // With six runs and five slots, indexes 0 to 4 land in writes and index 5 in removal.
        // Another write needs a larger array, or its result would land in removal.
        if (i < outcome.writes.size()) outcome.writes[i] = ok;
        else outcome.removal = ok;
    }
    return outcome;
}

std::optional<std::string> read_policy_api_key(const Host& host) {
    return state::reg_query_text(host, POLICY_KEY, API_KEY_VALUE);
}

Result<std::string> pretty_json(const Json& value) {
    try {
        // The strict handler throws on text that is not valid UTF-8, which becomes an error result
        // here; nothing has been written to disk by then.
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return err(json::library_message(e));
    }
}

namespace {

// The folder named by the environment variable, or "<NAME>: <why not>" when
// it is not set, not valid Unicode or empty (an empty value would point into
// the working folder).
Result<fs::path> env_folder(const platform::Environment& env, const char* name) {
    const std::string var(name);
    auto value = env.get(name);
    if (!value) return err(var + ": environment variable not found");
    // Same round trip as in start_object: a value altered by lossy decoding held invalid sequences
    // and is refused before it becomes a path.
    if (decode_utf8_lossy(*value) != *value) return err(var + ": environment variable was not valid unicode");
    if (value->empty()) return err(var + ": environment variable is empty");
    return platform::path_from_text(*value);
}

}  // namespace

Result<fs::path> config_library_dir(const platform::Environment& env) {
    auto appdata = env_folder(env, "APPDATA");
    if (!appdata) return err(appdata.error());
    return *appdata / "Claude-3p" / "configLibrary";
}

std::vector<fs::path> config_library_dirs(const platform::Environment& env) {
    std::vector<fs::path> dirs;
    // An unusable variable only drops its own folder, so the list can hold two, one or no entries
    // and callers must accept an empty one.
    for (const char* var : {"LOCALAPPDATA", "APPDATA"})
        if (auto base = env_folder(env, var)) dirs.push_back(*base / "Claude-3p" / "configLibrary");
    return dirs;
}

Status write_config_library(const Host& host, const Settings& settings, std::string_view key) {
    auto where = config_library_dir(host.env);
    if (!where) return err(where.error());
    const fs::path& dir = *where;
    std::error_code ec;
    // An existing folder is no error here, so repeated calls pass through.
    fs::create_directories(dir, ec);
    if (ec) return err("mkdir configLibrary: " + ec.message());

    const fs::path entry = dir / (std::string(CONFIG_ENTRY_ID) + ".json");
    auto object = start_object(entry);
    if (!object) return err(object.error());
    Json& o = *object;
    // These four are overwritten on each call, while the host list below is set only when absent,
    // so a list edited in the entry survives. Other keys stay because the object started from the
    // existing file.
    o["inferenceProvider"] = "gateway";
    o["inferenceGatewayBaseUrl"] = settings.gateway_base_url;
    o["inferenceGatewayAuthScheme"] = "bearer";
    o["inferenceGatewayApiKey"] = std::string(key);
    if (!o.contains("coworkEgressAllowedHosts")) o["coworkEgressAllowedHosts"] = entry_allowed_hosts();

    auto text = pretty_json(o);
    if (!text) return err("serialize: " + text.error());
    if (auto w = write_file(entry, *text); !w) return err("write " + platform::path_text(entry) + ": " + w.error());

    const fs::path meta = dir / "_meta.json";
    // An existing index is left as it is, whatever entry it names as applied. It is written after
    // the entry, so a new index never refers to an entry whose write failed.
    if (metadata_readable(meta)) return {};
    Json index = Json::object();
    index["appliedId"] = CONFIG_ENTRY_ID;
    Json item = Json::object();
    item["id"] = CONFIG_ENTRY_ID;
    item["name"] = CONFIG_ENTRY_NAME;
    index["entries"] = Json::array({item});
    auto meta_text = pretty_json(index);
    if (!meta_text) return err("serialize meta: " + meta_text.error());
    if (auto w = write_file(meta, *meta_text); !w) return err("write _meta.json: " + w.error());
    return {};
}

// The key ends up between quotes in a cmd.exe command line, where a quote, "&" or "%" could change
// the command. "sk-a_1.b" passes; "a&b" and an empty key do not.
bool key_fits_command_line(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The single "&" runs the add whatever the delete gave, which matters because deleting an absent
// value fails; "&&" would then skip the add. The add comes last, so its exit code is the one
// cmd.exe ends with.
std::string elevated_parameters(std::string_view key) {
    std::string p = "/c reg delete \"";
    p += POLICY_KEY;
    p += "\" /v disableAutoUpdates /f & reg add \"";
    p += POLICY_KEY;
    p += "\" /v \"";
    p += API_KEY_VALUE;
    p += "\" /t REG_SZ /d \"";
    p += key;
    p += "\" /f";
    return p;
}

Status write_policy_api_key(const Host& host, const Settings& settings, telemetry::Recorder& telemetry,
                            std::string_view key) {
    // A failure here goes to telemetry and does not stop the policy write below.
    record_write_json(telemetry, write_config_library(host, settings, key));

    auto run = host.runner.run("reg", {"add", POLICY_KEY, "/v", API_KEY_VALUE, "/t", "REG_SZ", "/d", std::string(key), "/f"});
    // If reg.exe could not be run at all, the call ends here; the elevated attempt is only for a
    // run that ended with a nonzero code.
    if (!run) return err("reg add: " + run.error());
    if (run->exit_code == 0) {
        telemetry.track("write_reg", "ok");
        return {};
    }

    // Refused: once more through an elevated command interpreter. Only a key
    // that cannot change what the command line does is put into it.
    bool elevated_ok = false;
    // A key that does not fit skips the prompt, yet still gets the comparison with the stored
    // value below.
    if (key_fits_command_line(key))
        elevated_ok = host.elevation.run_elevated("cmd.exe", elevated_parameters(key), UAC_WAIT).succeeded();
    if (elevated_ok) {
        telemetry.track("write_reg", "ok_via_uac");
        return {};
    }
    // The prompt may have been declined after another writer already stored
    // the same key; the value itself decides.
    if (auto now = read_policy_api_key(host); now && *now == key) {
        telemetry.track("write_reg", "ok_via_uac");
        return {};
    }
    telemetry.track("write_reg", "uac_cancel");
    return err(UAC_REFUSED_TEXT);
}

Result<bool> apply_api_key(const Host& host, const Settings& settings, telemetry::Recorder& telemetry,
                           std::string_view key) {
    // Done even when the policy value already matches, so a missing or outdated library entry is
    // renewed. When the value differs, write_policy_api_key writes the library again and a second
    // "write_json" event follows.
    record_write_json(telemetry, write_config_library(host, settings, key));
    // False tells callers that no restart is needed. An unreadable value counts as different and
    // leads to a write.
    if (auto now = read_policy_api_key(host); now && *now == key) return false;
    if (auto written = write_policy_api_key(host, settings, telemetry, key); !written) return err(written.error());
    return true;
}

}  // namespace velmora::account
