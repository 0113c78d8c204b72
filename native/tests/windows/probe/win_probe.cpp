// A small Windows program for the process runner's tests. It reports what it
// received from its parent on standard output, one finding per line:
//   probe args A B ...          each argument after "args" as UTF-8 in hex
//   probe stdin                 "eof" when standard input is empty and ends
//   probe console PID           "window" or "no-window" (GetConsoleWindow), then
//                               "shared" when process PID is attached to this
//                               console, "own" when it is not, "none" without one
//   probe streams OUT ERR CODE  OUT on stdout, ERR on stderr, exit with CODE
//   probe flood BYTES           BYTES on each of stdout and stderr, interleaved
//   probe handle HEX [FILE]     whether the parent's handle HEX is usable here
//                               ("inherited"/"not-inherited"), also into FILE
//   probe sleep MS CODE [FILE]  waits MS milliseconds, creates FILE when
//                               given, then exits with CODE
//   probe gate GATE CODE FILE   waits until the file GATE exists (two minutes
//                               at most), creates FILE, exits with CODE
//   probe holder MS             starts "probe sleep MS 0" with this one's
//                               standard handles, writes "holding" and a line
//                               feed, then waits for good
//   probe echo                  copies standard input to standard output
//                               until its end, then exits with 0
//   probe env NAME              NAME's value (UTF-8) and a line feed, or "(unset)"
//   probe hung-window FILE      creates a hidden top-level window, creates
//                               FILE, then waits on its message queue for
//                               nothing: a message sent to the window is
//                               never answered, and the thread still counts
//                               as waiting for input (not as hung)
//   probe log-and-die DIR N     opens the program's log in data folder DIR,
//                               writes N records from this thread and N from
//                               another, then ends at once with code 3
//                               (TerminateProcess: nothing flushed, no clean-up)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/logging.hpp"

#include "platform/win32/wide.hpp"

namespace {

using velmora::platform::win32::narrow;

void put(HANDLE h, const std::string& s) {
    DWORD n = 0;
    WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE errh = GetStdHandle(STD_ERROR_HANDLE);
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) put(out, hex(narrow(argv[i])) + "\n");
        return 0;
    }
    if (mode == L"stdin") {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) {
            put(out, "no-handle\n");
            return 0;
        }
        char buf[16];
        DWORD n = 0;
        BOOL ok = ReadFile(in, buf, sizeof buf, &n, nullptr);
        put(out, (!ok || n == 0) ? "eof\n" : "data\n");
        return 0;
    }
    if (mode == L"console" && argc == 3) {
        put(out, GetConsoleWindow() ? "window\n" : "no-window\n");
        DWORD pids[64];
        const DWORD count = GetConsoleProcessList(pids, 64);
        const DWORD parent = static_cast<DWORD>(_wtol(argv[2]));
        bool shared = false;
        for (DWORD i = 0; i < count && i < 64; ++i) shared = shared || pids[i] == parent;
        put(out, count == 0 ? "none\n" : shared ? "shared\n" : "own\n");
        return 0;
    }
    if (mode == L"streams" && argc == 5) {
        put(out, narrow(argv[2]));
        put(errh, narrow(argv[3]));
        return _wtoi(argv[4]);
    }
    if (mode == L"flood" && argc == 3) {
        const long total = _wtol(argv[2]);
        const std::string chunk(4096, 'o'), echunk(4096, 'e');
        for (long done = 0; done < total; done += 4096) {
            const std::size_t n = static_cast<std::size_t>(std::min<long>(4096, total - done));
            put(out, chunk.substr(0, n));
            put(errh, echunk.substr(0, n));
        }
        return 0;
    }
    if (mode == L"handle" && argc >= 3) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 16)));
        DWORD n = 0;
        const bool inherited = WriteFile(h, "leak", 4, &n, nullptr) && n == 4;
        const std::string report = inherited ? "inherited\n" : "not-inherited\n";
        put(out, report);
        if (argc >= 4) {
            HANDLE f = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE) {
                put(f, report);
                CloseHandle(f);
            }
        }
        return 0;
    }
    if (mode == L"gate" && argc == 5) {
        for (int i = 0; i < 1200 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
        HANDLE f = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        return _wtoi(argv[3]);
    }
    if (mode == L"holder" && argc == 3) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep " + argv[2] + L" 0";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = errh;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 102;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        put(out, "holding\n");
        Sleep(INFINITE);
    }
    if (mode == L"hung-window" && argc == 3) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmoraHungProbe";
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, wc.lpszClassName, L"hung probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                      nullptr, wc.hInstance, nullptr);
        if (!window) return 103;
        HANDLE f = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        // An empty wake mask: no kind of message, sent ones included, ends
        // the wait.
        for (;;) MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, 0);
    }
    if (mode == L"echo") {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) put(out, std::string(buf, n));
        return 0;
    }
    if (mode == L"env" && argc == 3) {
        wchar_t value[4096];
        const DWORD n = GetEnvironmentVariableW(argv[2], value, 4096);
        put(out, (n == 0 || n >= 4096 ? std::string("(unset)") : narrow(std::wstring(value, n))) + "\n");
        return 0;
    }
    if (mode == L"sleep" && argc >= 4) {
        Sleep(static_cast<DWORD>(_wtol(argv[2])));
        if (argc >= 5) {
            HANDLE f = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }
        return _wtoi(argv[3]);
    }
    if (mode == L"log-and-die" && argc == 4) {
        if (!velmora::logging::init(std::filesystem::path(argv[2]))) return 101;
        const int n = _wtoi(argv[3]);
        std::thread other([n] {
            for (int i = 0; i < n; ++i) velmora::logging::target("velmora_tray::updater")->warn("worker {}", i);
        });
        for (int i = 0; i < n; ++i) spdlog::info("main {} 日志", i);
        other.join();
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 100;
}
