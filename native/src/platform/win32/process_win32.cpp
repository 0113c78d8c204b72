#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/wide.hpp"
#include "platform/windows_cmdline.hpp"

namespace velmora::platform {
namespace {

using win32::error_text;
using win32::widen;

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

void read_all(HANDLE h, std::string& sink) {
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

// Starts the program with the command line built from the argument vector.
// The child inherits exactly the given standard handles and nothing else, even
// when other threads hold inheritable handles of their own runs at this
// moment (a child holding another run's pipe would keep that run waiting
// until the child ends); without standard handles it inherits nothing.
Result<PROCESS_INFORMATION> create(std::string_view program, const std::vector<std::string>& args, DWORD flags,
                                   HANDLE in, HANDLE out, HANDLE errh) {
    std::wstring line = widen(windows_command_line(program, args));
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
        if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) return err(error_text(GetLastError()));
        if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD code = GetLastError();
            DeleteProcThreadAttributeList(si.lpAttributeList);
            return err(error_text(code));
        }
        si.StartupInfo.cb = sizeof si;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE,
                                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si.StartupInfo, &pi);
    const DWORD code = started ? 0 : GetLastError();
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!started) return err(error_text(code));
    return pi;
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
        SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);

        auto pi = create(program, args, options.no_window ? CREATE_NO_WINDOW : 0, nul.h, out_w.h, err_w.h);
        // The parent's copies of the write ends must go, or the reads never end.
        out_w.reset();
        err_w.reset();
        nul.reset();
        if (!pi) return err(pi.error());
        Handle process(pi->hProcess), thread(pi->hThread);

        ProcessOutput result;
        std::thread err_reader([&] { read_all(err_r.h, result.err); });
        read_all(out_r.h, result.out);
        err_reader.join();
        WaitForSingleObject(process.h, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.h, &code);
        result.exit_code = static_cast<int>(code);
        return result;
    }

    Status start_detached(std::string_view program, const std::vector<std::string>& args) override {
        auto pi = create(program, args, CREATE_NO_WINDOW, nullptr, nullptr, nullptr);
        if (!pi) return err(pi.error());
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_runner() { return std::make_unique<Win32Runner>(); }

}  // namespace velmora::platform
