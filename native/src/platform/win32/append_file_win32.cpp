#include <windows.h>

#include "platform/append_file.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

class HandleFile final : public AppendFile {
public:
    explicit HandleFile(HANDLE h) : h_(h) {}
    ~HandleFile() override { CloseHandle(h_); }
    Status write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD n = 0;
            if (!WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
                return err(win32::error_text(GetLastError()));
            bytes.remove_prefix(n);
        }
        return {};
    }
    // WriteFile has already handed the bytes to the system, which writes them
    // out whatever becomes of this process. Forcing them onto the disk for
    // every record (FlushFileBuffers) would stall each caller, the event-loop
    // thread included, for a disk write.
    void flush() override {}

private:
    HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_shared(const std::filesystem::path& path) {
    // FILE_APPEND_DATA alone makes every write land at the end of the file.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win32::error_text(GetLastError()));
    return std::unique_ptr<AppendFile>(std::make_unique<HandleFile>(h));
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD moved = GetLastError();
    // MoveFileExW never replaces a file that is open, however it was opened:
    // a reader of a state file at that moment would make a whole-file write
    // fail. ReplaceFileW does, as long as every handle open on the file
    // allows deletion, as the program's readers (open_input_file) and its log
    // do. It is only the second choice: the plain move is one step on the
    // disk.
    if (moved == ERROR_ACCESS_DENIED || moved == ERROR_SHARING_VIOLATION) {
        std::error_code ec;
        const auto target = std::filesystem::absolute(to, ec);
        const auto source = std::filesystem::absolute(from, ec);
        if (!ec && ReplaceFileW(target.c_str(), source.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr))
            return {};
        // The old file was removed but the new one not moved in its place:
        // nothing holds the name now.
        if (!ec && GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
            MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return {};
    }
    return err(win32::error_text(moved));
}

}  // namespace velmora::platform
