// Well-known folders and the running program's own path.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::platform {

class Folders {
public:
    virtual ~Folders() = default;
    // Windows: the known folder LocalAppData. Linux: $XDG_DATA_HOME, else
    // ~/.local/share. Nothing when the system cannot tell. Never created here.
    virtual std::optional<std::filesystem::path> local_app_data() const = 0;
    // Full path of the running program file, or the system's error text.
    virtual Result<std::filesystem::path> current_exe() const = 0;
    virtual std::filesystem::path temp_dir() const = 0;
};

std::unique_ptr<Folders> make_system_folders();

}  // namespace velmora::platform

// Paths become text, and text becomes paths, only through these: UTF-8 on
// both systems, never the Windows ANSI code page (which cannot hold most
// names and makes the standard library's narrow conversions throw).
namespace velmora::platform {
// A path as UTF-8 text, anything that is not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
// A path as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> path_text_strict(const std::filesystem::path& p);
// The path that UTF-8 text names.
inline std::filesystem::path path_from_text(std::string_view utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
}  // namespace velmora::platform
