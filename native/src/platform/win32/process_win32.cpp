/*
 * Starts child processes, either to the end with both output streams collected, or detached. A run
 * makes two pipes, starts the child with their write ends, drains both until they close, and only
 * then waits for the exit code. Each start holds the start lock in shared mode;
 * stop_process_starts takes it exclusively and keeps it, so later starts block while the process
 * ends.
 */
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/create_process.hpp"
#include "platform/win32/wide.hpp"
#include "platform/windows_cmdline.hpp"

namespace velmora::platform {
namespace {

using win32::error_text;
using win32::widen;
using win32::create;
using win32::Handle;

void read_all(HANDLE h, std::string& sink) {
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

class Win32Runner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                              const ProcessOptions& options) override {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
        Handle out_r, out_w, err_r, err_w;
        if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0))
            return err(error_text(GetLastError()));
        // The read ends stay with the parent; only the write ends and NUL are meant to be
        // inherited.
        SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);

        // The lock covers the start alone: starts may overlap, and a long-running child does not
        // hold up stop_process_starts.
        auto pi = [&] {
            std::shared_lock starting(win32::process_start_lock());
            return create(program, args, options.no_window ? CREATE_NO_WINDOW : 0, nul.h, out_w.h, err_w.h);
        }();
        // The parent's copies of the write ends must go, or the reads never end.
        out_w.reset();
        err_w.reset();
        nul.reset();
        if (!pi) return err(pi.error());
        Handle process(pi->hProcess), thread(pi->hThread);

        ProcessOutput result;
        // Both pipes are drained at once. Read one after the other, a child that filled the second
        // pipe would block while the parent waited for the first to end.
        std::thread err_reader([&] { read_all(err_r.h, result.err); });
        read_all(out_r.h, result.out);
        err_reader.join();
        WaitForSingleObject(process.h, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.h, &code);
        // Codes above INT_MAX turn negative: 0xC0000005 comes out as -1073741819.
        result.exit_code = static_cast<int>(code);
        return result;
    }

    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        auto pi = [&] {
            std::shared_lock starting(win32::process_start_lock());
            return create(program, args, CREATE_NO_WINDOW, nullptr, nullptr, nullptr);
        }();
        if (!pi) return err(pi.error());
        // Closing the handles does not end the child.
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_runner() { return std::make_unique<Win32Runner>(); }

void stop_process_starts(std::chrono::milliseconds limit) {
    // Never given back: the process is ending. Past the limit it ends all
    // the same.
    (void)win32::process_start_lock().try_lock_for(limit);
}

}  // namespace velmora::platform
