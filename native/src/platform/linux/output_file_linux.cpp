#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_file.hpp"

namespace velmora::platform {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Written bytes are handed to the disk in steps of this size while the file
// grows, so that sync() at the end finds little left to write.
constexpr off_t WRITE_BEHIND_STEP = off_t{8} << 20;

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
            written_ += n;
        }
        if (written_ - started_ >= WRITE_BEHIND_STEP) {
            // Only starts the write-back; a failure shows at sync().
            (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
        return {};
    }
    Status sync() override {
        if (::fsync(fd_) != 0) return err(os_error(errno));
        return {};
    }

private:
    int fd_;
    off_t written_ = 0;  // the file is written from its start, in order
    off_t started_ = 0;  // bytes whose write-back has been started
};

}  // namespace

Result<std::unique_ptr<OutputFile>> create_output_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error(errno));
    return std::unique_ptr<OutputFile>(std::make_unique<FdOutput>(fd));
}

namespace {

class FdInput final : public InputFile {
public:
    explicit FdInput(int fd) : fd_(fd) {}
    ~FdInput() override { ::close(fd_); }
    Result<std::string> read_rest() override { return read_up_to(std::string::npos); }
    Result<std::string> read_up_to(std::size_t limit) override {
        std::string out;
        char buffer[64 * 1024];
        while (out.size() < limit) {
            const std::size_t want = std::min(sizeof buffer, limit - out.size());
            const ssize_t n = ::read(fd_, buffer, want);
            if (n == 0) return out;
            if (n < 0) {
                if (errno == EINTR) continue;
                return err(os_error(errno));  // EISDIR for a folder
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    Result<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return err(os_error(errno));
        return static_cast<std::uint64_t>(st.st_size);
    }
    Status seek(std::uint64_t offset) override {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return err(os_error(errno));
        return {};
    }

private:
    int fd_;
};

}  // namespace

// A replace on Linux never waits for readers: they keep the old inode.
Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error(errno));
    return std::unique_ptr<InputFile>(std::make_unique<FdInput>(fd));
}

}  // namespace velmora::platform
