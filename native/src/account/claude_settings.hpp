// Claude Desktop's gateway settings: the per-user policy key
// HKCU\SOFTWARE\Policies\Claude (written through reg.exe runs) and the entry
// this program keeps in Claude Desktop's gateway config library
// (%APPDATA%\Claude-3p\configLibrary). Everything is read afresh on each call;
// every operation blocks while its child processes run.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/settings.hpp"
#include "platform/host.hpp"
#include "telemetry/recorder.hpp"

namespace velmora::account {

inline constexpr const char* POLICY_KEY = "HKCU\\SOFTWARE\\Policies\\Claude";
inline constexpr const char* API_KEY_VALUE = "inferenceGatewayApiKey";
inline constexpr const char* CONFIG_ENTRY_NAME = "Velmora";
// How long the elevated write may take, UAC prompt included.
inline constexpr std::chrono::milliseconds UAC_WAIT{30000};
inline constexpr const char* UAC_REFUSED_TEXT = "写注册表失败（用户取消了 UAC 授权或权限不足）";

// Hosts Cowork may reach, as written into the policy value (29 patterns) and
// into the config library entry (4 patterns).
const std::vector<std::string>& policy_allowed_hosts();
const std::vector<std::string>& entry_allowed_hosts();

// The policy allow-list as a compact JSON array: ["a","b",...].
std::string policy_allowed_hosts_text();

// The reg.exe argument vectors of the six baseline steps, in order: four
// REG_SZ writes, the REG_DWORD write, the removal of disableAutoUpdates.
std::vector<std::vector<std::string>> baseline_runs(const Settings& settings);

struct BaselineOutcome {
    std::array<bool, 5> writes{};  // started and exited with code 0
    bool removal = false;          // usually false: the value is absent
    bool all_writes_ok() const;
};

// Runs the six baseline steps one after another, each whatever the earlier
// ones gave. The caller records "registry_baseline" from all_writes_ok().
BaselineOutcome write_policy_baseline(const platform::Host& host, const Settings& settings);

// inferenceGatewayApiKey of the policy key by the text-value rule.
std::optional<std::string> read_policy_api_key(const platform::Host& host);

// %APPDATA%\Claude-3p\configLibrary, where the entry is written, or
// "APPDATA: <why not>".
Result<std::filesystem::path> config_library_dir(const platform::Environment& env);

// Every config library folder Claude Desktop may read: current releases keep
// theirs under %LOCALAPPDATA%\Claude-3p (and move an earlier one there on
// their first start), earlier releases under %APPDATA%\Claude-3p. Those whose
// variable is usable, in that order.
std::vector<std::filesystem::path> config_library_dirs(const platform::Environment& env);

// Writes the config library entry (CONFIG_ENTRY_ID.json) with the gateway
// values and the key, keeping every other key of an existing entry, and the
// index _meta.json when there is none.
Status write_config_library(const platform::Host& host, const Settings& settings, std::string_view key);

// Pretty JSON as the config library files are written: two blanks per
// level, no line feed at the end, non-ASCII text as it is.
Result<std::string> pretty_json(const Json& value);

// Whether the key may be put into the elevated command line: only ASCII
// letters, digits, "-", "_" and "." (and not empty).
bool key_fits_command_line(std::string_view key);

// The parameters of the elevated cmd.exe: remove disableAutoUpdates, then add
// the key. Only for a key that fits the command line.
std::string elevated_parameters(std::string_view key);

// Writes the config library, then the policy value; when reg.exe is refused,
// once more through an elevated cmd.exe (UAC prompt). Records "write_json"
// and "write_reg" events.
Status write_policy_api_key(const platform::Host& host, const Settings& settings, telemetry::Recorder& telemetry,
                            std::string_view key);

// Writes the config library and, when the policy value differs from the key,
// the policy value. Yields whether the policy value was changed.
Result<bool> apply_api_key(const platform::Host& host, const Settings& settings, telemetry::Recorder& telemetry,
                           std::string_view key);

}  // namespace velmora::account
