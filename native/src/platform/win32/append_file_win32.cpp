#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/append_file.hpp"
#include "platform/random.hpp"
#include "platform/win32/replace_steps.hpp"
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

namespace win32 {

ReplaceOutcome move_into_place(const ReplaceCalls& calls, const std::wstring& from, const std::wstring& to,
                               const std::wstring& backup) {
    for (;;) {
        const DWORD moved = calls.move(from, to, true);
        if (moved == 0) return {};
        // MoveFileExW never replaces a file that is open, however it was
        // opened: a reader of a state file at that moment would make a
        // whole-file write fail. ReplaceFileW does, as long as every handle
        // open on the file allows deletion, as the program's readers
        // (open_input_file) and its log do. It is only the second choice: the
        // plain move is one step on the disk. Any other failure of the move
        // (no such folder, a name that is not allowed) is final.
        if (moved != ERROR_ACCESS_DENIED && moved != ERROR_SHARING_VIOLATION) return {moved};
        DWORD error = calls.replace(to, from, backup);
        if (error == 0) {
            calls.remove(backup);  // the old content
            return {};
        }
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // ReplaceFileW's documented outcome: the replaced file still
            // exists under the backup name, and the replacement under its
            // own; nothing holds the target's name. One of the two goes there
            // (the new one first); until then neither is removed.
            for (;;) {
                if (calls.move(from, to, false) == 0) {
                    calls.remove(backup);
                    return {};
                }
                if (calls.move(backup, to, false) == 0) break;  // as before the call: try again
                if (!calls.wait_again()) return {error, true, backup};
            }
        }
        // With a backup name, ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves both
        // files under their own names, as ERROR_UNABLE_TO_REMOVE_REPLACED and
        // every other failure do (ReplaceFileW's documented outcomes). A
        // program holding either file without delete sharing for a moment
        // (a virus scanner on the fresh file, a backup tool or an editor
        // reading the old one) gives a sharing violation or a refused access:
        // tried again for a short time.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) error = moved;  // no old file: the move's cause
        if (!calls.wait_again()) return {error};
    }
}

}  // namespace win32

namespace {

// A program that holds a file for a moment has let go of it well within
// this; the event-loop thread waits at most this long in a write.
constexpr DWORD kReplaceRetryMs = 2000;
constexpr DWORD kReplacePauseMs = 50;

std::wstring backup_name(const std::filesystem::path& to) {
    unsigned char random[6] = {};
    random_bytes(random, sizeof random);
    std::wstring tag;
    for (unsigned char b : random) tag += L"0123456789abcdef"[b >> 4], tag += L"0123456789abcdef"[b & 15];
    return to.wstring() + L"." + tag + L".bak";
}

win32::ReplaceOutcome replace_on_disk(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    const auto target = std::filesystem::absolute(to, ec);
    if (ec) return {ERROR_INVALID_NAME};
    const auto source = std::filesystem::absolute(from, ec);
    if (ec) return {ERROR_INVALID_NAME};
    const DWORD started = GetTickCount();
    win32::ReplaceCalls calls;
    calls.move = [](const std::wstring& a, const std::wstring& b, bool replace) -> DWORD {
        return MoveFileExW(a.c_str(), b.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) ? 0 : GetLastError();
    };
    calls.replace = [](const std::wstring& replaced, const std::wstring& replacement, const std::wstring& backup) -> DWORD {
        return ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(),
                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)
                   ? 0
                   : GetLastError();
    };
    calls.remove = [](const std::wstring& p) { DeleteFileW(p.c_str()); };
    calls.wait_again = [started] {
        if (GetTickCount() - started >= kReplaceRetryMs) return false;
        Sleep(kReplacePauseMs);
        return true;
    };
    return win32::move_into_place(calls, source.wstring(), target.wstring(), backup_name(target));
}

std::string failure_text(const win32::ReplaceOutcome& outcome, const std::filesystem::path& from) {
    std::string text = win32::error_text(outcome.error);
    if (outcome.target_missing)
        text += " (the new content is kept in " + win32::narrow(from.wstring()) + ", the old in " +
                win32::narrow(outcome.old_file) + ")";
    return text;
}

}  // namespace

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto outcome = replace_on_disk(from, to);
    if (outcome.error == 0) return {};
    return err(failure_text(outcome, from));
}

Status replace_with_new_file(const std::filesystem::path& temp, const std::filesystem::path& to) {
    const auto outcome = replace_on_disk(temp, to);
    if (outcome.error == 0) return {};
    // The new file goes only while the old one still holds the name.
    if (!outcome.target_missing) DeleteFileW(temp.c_str());
    return err(failure_text(outcome, temp));
}

}  // namespace velmora::platform
