// Starting a child with exactly the given standard handles (shared by the
// process runner and the long-lived child).
#pragma once

#include <windows.h>

#include <algorithm>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/win32/wide.hpp"
#include "platform/windows_cmdline.hpp"

namespace velmora::platform::win32 {

// An owned handle, closed at the end of its scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Held (shared) by every thread while it starts a process, up to the moment
// the new process runs; taken for good by stop_process_starts.
inline std::shared_timed_mutex& process_start_lock() {
    static std::shared_timed_mutex lock;
    return lock;
}

// Starts the program with the command line built from the argument vector.
// The child inherits exactly the given standard handles and nothing else, even
// when other threads hold inheritable handles of their own runs at this
// moment (a child holding another run's pipe would keep that run waiting
// until the child ends); without standard handles it inherits nothing.
inline Result<PROCESS_INFORMATION> create(std::string_view program, const std::vector<std::string>& args, DWORD flags,
                                          HANDLE in, HANDLE out, HANDLE errh, wchar_t* environment = nullptr) {
    std::wstring line = win32::widen(windows_command_line(program, args));
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    std::vector<HANDLE> inherit;
    for (HANDLE h : {in, out, errh})
        if (h && h != INVALID_HANDLE_VALUE && std::find(inherit.begin(), inherit.end(), h) == inherit.end())
            inherit.push_back(h);

    std::vector<unsigned char> attributes;
    if (!inherit.empty()) {
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = errh;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) return err(win32::error_text(GetLastError()));
        if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD code = GetLastError();
            DeleteProcThreadAttributeList(si.lpAttributeList);
            return err(win32::error_text(code));
        }
        si.StartupInfo.cb = sizeof si;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                                        flags | CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &si.StartupInfo, &pi);
    const DWORD code = started ? 0 : GetLastError();
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!started) return err(win32::error_text(code));
    return pi;
}

}  // namespace velmora::platform::win32
