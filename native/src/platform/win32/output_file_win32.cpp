/*
 * Win32 file handles behind the portable OutputFile and InputFile interfaces. The two free
 * functions open a handle, turn a failed open into an error with the system's text, and otherwise
 * hand it to a wrapper that owns it and closes it on destruction. Reads, writes and seeks work at
 * the handle's one file position, so the order of calls decides which bytes they touch.
 */
#include <windows.h>

#include <algorithm>

#include "platform/output_file.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

class HandleOutput final : public OutputFile {
public:
    explicit HandleOutput(HANDLE h) : h_(h) {}
    ~HandleOutput() override { CloseHandle(h_); }
    Status write(std::string_view bytes) override {
        // WriteFile may write less than it was offered, so the view shrinks by what was really
        // written; an empty view makes no call.
        while (!bytes.empty()) {
            DWORD n = 0;
            // The count is a DWORD, so one call is capped at 1 GiB: 2.5 GiB goes out as 1, 1 and
            // 0.5 GiB.
            const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
            if (!WriteFile(h_, bytes.data(), want, &n, nullptr)) return err(win32::error_text(GetLastError()));
            bytes.remove_prefix(n);
        }
        return {};
    }
    Status sync() override {
        if (!FlushFileBuffers(h_)) return err(win32::error_text(GetLastError()));
        return {};
    }

private:
    HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> create_output_file(const std::filesystem::path& path) {
    // CREATE_ALWAYS empties an existing file at once. Until the handle is closed, others may open
    // the file only for reading.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win32::error_text(GetLastError()));
    return std::unique_ptr<OutputFile>(std::make_unique<HandleOutput>(h));
}

namespace {

class HandleInput final : public InputFile {
public:
    explicit HandleInput(HANDLE h) : h_(h) {}
    ~HandleInput() override { CloseHandle(h_); }
    Result<std::string> read_rest() override { return read_up_to(std::string::npos); }
    Result<std::string> read_up_to(std::size_t limit) override {
        std::string out;
        char buffer[64 * 1024];
        while (out.size() < limit) {
            // With a limit of 100000 the requests are for 65536 and then 34464 bytes, so nothing
            // past the limit is consumed.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - out.size()));
            DWORD n = 0;
            if (!ReadFile(h_, buffer, want, &n, nullptr)) return err(win32::error_text(GetLastError()));
            // Zero bytes means the end of the file: a result shorter than the limit is no error.
            if (n == 0) return out;
            out.append(buffer, n);
        }
        return out;
    }
    Result<std::uint64_t> size() override {
        LARGE_INTEGER n{};
        if (!GetFileSizeEx(h_, &n)) return err(win32::error_text(GetLastError()));
        return static_cast<std::uint64_t>(n.QuadPart);
    }
    Status seek(std::uint64_t offset) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(h_, to, nullptr, FILE_BEGIN)) return err(win32::error_text(GetLastError()));
        return {};
    }

private:
    HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& path) {
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: it fails here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win32::error_text(GetLastError()));
    return std::unique_ptr<InputFile>(std::make_unique<HandleInput>(h));
}

}  // namespace velmora::platform
