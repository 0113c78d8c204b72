#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_file.hpp"

namespace velmora::platform {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

class FdOutput final : public OutputFile {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    ~FdOutput() override { ::close(fd_); }
    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(os_error(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    Status sync() override {
        if (::fsync(fd_) != 0) return err(os_error(errno));
        return {};
    }

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> create_output_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error(errno));
    return std::unique_ptr<OutputFile>(std::make_unique<FdOutput>(fd));
}

}  // namespace velmora::platform
