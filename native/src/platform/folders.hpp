// Well-known folders and the running program's own path.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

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

namespace velmora::platform {
// A path as UTF-8 text, anything that is not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
}  // namespace velmora::platform
