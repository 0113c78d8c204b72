// Helpers every subsystem uses to reach the operating system: the data
// directory, helper child processes, the registry values read and written
// through reg.exe, and one-line PowerShell commands. Nothing is cached; each
// call asks the system again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/host.hpp"

namespace velmora::state {

inline constexpr const char* VELMORA_KEY = "HKCU\\SOFTWARE\\Velmora";
inline constexpr const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* AUTOSTART_VALUE = "Velmora Tray";

// <LocalAppData>/Velmora/Tray; only the path, the folder is not created.
std::optional<std::filesystem::path> data_dir(const platform::Host& host);

// Writes a state file of the data directory whole: the bytes go to a new
// file beside it, reach the disk, and only then replace the file. A crash or
// a full disk on the way leaves the previous file as it was. Missing parent
// folders are created. Fails with the system's text.
Status write_file_whole(const std::filesystem::path& path, std::string_view bytes);

// A file's bytes, whole; nothing when it cannot be opened or read. Every
// reader of the data directory's state files uses it: a write_file_whole of
// the same file, meanwhile, replaces it all the same (platform::open_input_file).
std::optional<std::string> read_file_whole(const std::filesystem::path& path);

// The value's text in `reg query` output: the trimmed text after REG_SZ on
// the first line that names the value and has text after REG_SZ.
std::optional<std::string> reg_text_value(std::string_view output, std::string_view name);

// `reg query <key> /v <name>` read by the rule above; absent when reg cannot
// start or exits with another code than 0.
std::optional<std::string> reg_query_text(const platform::Host& host, std::string_view key, std::string_view name);

std::optional<std::string> run_powershell(const platform::Host& host, std::string_view script);

std::optional<std::string> read_install_id(const platform::Host& host);
std::string get_or_create_install_id(const platform::Host& host);
// A random version-4 UUID in lower case with hyphens.
std::string new_uuid_v4();

bool is_telemetry_enabled(const platform::Host& host);
void set_telemetry_enabled(const platform::Host& host, bool enabled);

bool autostart_enabled(const platform::Host& host);
Status enable_autostart(const platform::Host& host);
Status disable_autostart(const platform::Host& host);

}  // namespace velmora::state
