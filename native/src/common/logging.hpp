// The program's log: a terminal log and, when the data directory is known,
// logs/tray.log in it. Lines are "<time> [LEVEL] message" with a bare line
// feed; each record carries its target (the module path of the code that
// wrote it), which the line does not show.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace velmora::logging {

inline constexpr std::uintmax_t ROTATE_ABOVE = 10ull * 1024 * 1024;  // bytes

// One line of the log, without its line feed. `console` writes the time as
// hour, minute and second only.
std::string format_line(SystemTime t, spdlog::level::level_enum level, std::string_view message, bool console);

// Renames tray.log to tray.log.1 (replacing it) when tray.log is larger than
// 10 MiB; a file of exactly 10 MiB stays. Failures are ignored.
void rotate_if_large(const std::filesystem::path& logs_dir);

// Installs the terminal log and, with a data directory, the file log, as the
// process-wide loggers at level Info. Returns whether the file log is open.
bool init(const std::optional<std::filesystem::path>& data_dir);

// The logger of one target, e.g. "velmora_tray::state"; it writes to the
// same sinks as every other.
std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace velmora::logging
