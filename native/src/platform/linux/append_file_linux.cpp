/*
 * Appends to files through a raw descriptor and puts finished files in place with rename(2). The
 * descriptor opened by open_append_shared belongs to the FdFile, which closes it when destroyed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/append_file.hpp"

namespace velmora::platform {
namespace {

class FdFile final : public AppendFile {
public:
    explicit FdFile(int fd) : fd_(fd) {}
    ~FdFile() override { ::close(fd_); }
    Status write(std::string_view bytes) override {
        // write(2) may take only part of the bytes: if 60 of 100 go out, the next round sends the
        // remaining 40.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(std::strerror(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    void flush() override {}  // write(2) has already handed the bytes to the system

private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_shared(const std::filesystem::path& path) {
    // O_APPEND places each write at the current end of the file, even when another process has
    // added to it meanwhile; O_CLOEXEC keeps the descriptor from programs started with exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return err(std::strerror(errno));
    return std::unique_ptr<AppendFile>(std::make_unique<FdFile>(fd));
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return err(std::strerror(errno));
    return {};
}

Status replace_with_new_file(const std::filesystem::path& temp, const std::filesystem::path& to) {
    // A failed rename(2) leaves both names as they were.
    Status renamed = rename_replace(temp, to);
    // The result of unlink is ignored so that the caller gets the reason the rename failed.
    if (!renamed) ::unlink(temp.c_str());
    return renamed;
}

}  // namespace velmora::platform
