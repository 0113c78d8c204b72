/*
 * Answers where the program's data, executable and temporary files live, reads environment
 * variables, and turns paths into text. The lookups hold no state and ask the system at each call,
 * so a changed variable shows at the next one.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/environment.hpp"
#include "platform/folders.hpp"

namespace velmora::platform {
namespace {

class LinuxFolders final : public Folders {
public:
    std::optional<std::filesystem::path> local_app_data() const override {
        // A relative or empty value is passed over, not joined to the working directory: with
        // XDG_DATA_HOME=data and HOME=/home/u the result is /home/u/.local/share.
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
        if (const char* home = std::getenv("HOME"); home && *home == '/')
            return std::filesystem::path(home) / ".local" / "share";
        return std::nullopt;
    }

    Result<std::filesystem::path> current_exe() const override {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return err(ec.message());
        return p;
    }

    std::filesystem::path temp_dir() const override {
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);
        // An unusable temporary directory setting falls back to /tmp, so callers get no error.
        return ec ? std::filesystem::path("/tmp") : p;
    }
};

class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // The copy supplies the terminating null that getenv needs and a string_view may lack.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
};

}  // namespace

std::unique_ptr<Folders> make_system_folders() { return std::make_unique<LinuxFolders>(); }
std::unique_ptr<Environment> make_system_environment() { return std::make_unique<LinuxEnvironment>(); }

}  // namespace velmora::platform

#include "common/text.hpp"

namespace velmora::platform {
std::string path_text(const std::filesystem::path& p) { return decode_utf8_lossy(p.native()); }
std::optional<std::string> path_text_strict(const std::filesystem::path& p) {
    // Text that decoding would alter is refused, so a returned string matches the path byte for
    // byte.
    if (decode_utf8_lossy(p.native()) != p.native()) return std::nullopt;
    return p.native();
}
}  // namespace velmora::platform
