// The feedback upload: a diagnostics archive (diag.zip, built in memory) and
// the user's description posted as a multipart form to the maker's web API,
// answered by a ticket number. Nothing here is logged or sent as telemetry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatcher.hpp"
#include "common/result.hpp"
#include "common/settings.hpp"
#include "common/time.hpp"
#include "platform/host.hpp"

namespace velmora::feedback {

inline constexpr std::size_t LOG_TAIL_LIMIT = 2 * 1024 * 1024;
inline constexpr const char* COMPUTER_INFO_SCRIPT =
    "Get-ComputerInfo OsName,OsVersion,OsBuildNumber,WindowsBuildLabEx | Format-List | Out-String";
inline constexpr const char* OS_CAPTION_SCRIPT = "(Get-CimInstance -ClassName Win32_OperatingSystem).Caption";

// The first 8 characters, "..." and the last 4 of a value of at least 13
// bytes; nothing for a shorter one.
std::optional<std::string> mask_api_key(std::string_view value);

// The entries of diag.zip, each as it is written.
std::string system_txt(const platform::Host& host);
std::string config_txt(const platform::Host& host);
// config.txt's rule applied to `reg query` output.
std::string mask_policy_dump(std::string_view reg_output);
// (entry name, content) of each log file in <data dir>/logs.
std::vector<std::pair<std::string, std::string>> log_entries(const platform::Host& host);

// The archive built in memory, every entry Deflate-compressed with the one
// modification time.
Result<std::string> build_diag_zip(const platform::Host& host, SystemTime mtime);

// Posts the form; the ticket id or the failing step's text.
Result<std::string> upload_feedback(const platform::Host& host, const Settings& settings,
                                    const std::string& description, std::optional<std::int64_t> user_id);

// Page command: { description, userId? } -> the ticket id.
Result<Json> submit_feedback(commands::Context& ctx, const commands::Args& args);

}  // namespace velmora::feedback
