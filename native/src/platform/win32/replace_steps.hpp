// How a new file takes the place of an existing one on Windows, with the
// file-system calls passed in: the outcomes of ReplaceFileW that no test can
// bring about on demand are played through them in the Windows tier.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace velmora::platform::win32 {

struct ReplaceCalls {
    // MoveFileExW (with MOVEFILE_REPLACE_EXISTING when `replace_existing`):
    // 0, or the error code.
    std::function<DWORD(const std::wstring& from, const std::wstring& to, bool replace_existing)> move;
    // ReplaceFileW with a backup name: 0, or the error code.
    std::function<DWORD(const std::wstring& replaced, const std::wstring& replacement, const std::wstring& backup)>
        replace;
    // DeleteFileW, whatever it gives.
    std::function<void(const std::wstring& path)> remove;
    // Waits before the next attempt; false once the time for attempts is over.
    std::function<bool()> wait_again;
};

struct ReplaceOutcome {
    DWORD error = 0;  // 0: the new file has the target's name
    // Only after a failure: the old file is no longer at the target's name
    // (it is at `old_file`), so the new one must stay where it is.
    bool target_missing = false;
    std::wstring old_file;
};

// Gives `from` the name `to`, replacing the file there. `backup` is a name of
// its own in the same folder, used for the old file while ReplaceFileW works.
ReplaceOutcome move_into_place(const ReplaceCalls& calls, const std::wstring& from, const std::wstring& to,
                               const std::wstring& backup);

}  // namespace velmora::platform::win32
