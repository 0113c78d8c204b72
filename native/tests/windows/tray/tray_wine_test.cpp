// The windowed program (its MinGW build, which shows no page) run under Wine:
// how it ends and how a second start hands over. Each test case runs in a
// Wine prefix of its own (tray_wine_test.sh), because the end of the session
// reaches every window of the prefix. The program finds the bot bridge
// beside it as installed: a stand-in for node.exe (node_standin.cpp) that
// notes the stop lines it gets. The program's HTTP requests go to a local
// port that refuses them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/package_info.h"
#include "platform/folders.hpp"
#include "platform/win32/wide.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::platform::win32::widen;

namespace {

// The program's window title, as the user sees it.
const wchar_t* const kWindowTitle = L"Velmora 桌面版助手 · Powered by Velmora";

// Generous: Wine under a loaded machine is slow to start a windowed program.
constexpr auto kDeadline = 120s;

fs::path here() { return velmora::platform::make_system_folders()->current_exe().value().parent_path(); }
fs::path tray_program() { return here().parent_path() / "tray" / "velmora-tray.exe"; }
fs::path data_dir() { return velmora::platform::make_system_folders()->local_app_data().value() / "Velmora" / "Tray"; }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// The processes started by process `parent` that are still running, by
// program name; the Wine session's own processes, which the first program
// that needs them starts (the desktop's explorer.exe, services), are not
// counted.
std::vector<std::string> children_of(DWORD parent) {
    static const wchar_t* const session[] = {L"explorer.exe", L"services.exe", L"winedevice.exe",
                                             L"plugplay.exe", L"svchost.exe",  L"rpcss.exe"};
    std::vector<std::string> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent &&
            std::none_of(std::begin(session), std::end(session),
                         [&](const wchar_t* name) { return _wcsicmp(name, entry.szExeFile) == 0; }) &&
            process_alive(entry.th32ProcessID))
            found.push_back(velmora::platform::win32::narrow(entry.szExeFile) + " (" +
                            std::to_string(entry.th32ProcessID) + ")");
    CloseHandle(snap);
    return found;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "(none)" : out;
}

// The top-level windows of a process.
std::vector<HWND> windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid) s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring title_of(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

std::wstring class_of(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// For failure messages: the process's top-level windows.
std::string describe_windows(DWORD pid) {
    std::string out;
    for (HWND w : windows_of(pid)) {
        char line[1200];
        snprintf(line, sizeof line, "  class \"%ls\" title \"%ls\" %s\n", class_of(w).c_str(), title_of(w).c_str(),
                 IsWindowVisible(w) ? "visible" : "hidden");
        out += line;
    }
    return out.empty() ? "  (none)\n" : out;
}

// The texts of a window and of every window inside it.
std::wstring texts_in(HWND hwnd) {
    std::wstring all = title_of(hwnd);
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM lp) -> BOOL {
            *reinterpret_cast<std::wstring*>(lp) += L"\n" + title_of(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND main_window(DWORD pid) {
    for (HWND w : windows_of(pid))
        if (title_of(w) == kWindowTitle) return w;
    return nullptr;
}

// One run of the program, with its own standard output and error in a file.
class TrayRun {
public:
    explicit TrayRun(const fs::path& output) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        out_ = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out_;
        si.hStdError = out_;
        std::wstring cmd = L"\"" + tray_program().wstring() + L"\"";
        started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  tray_program().parent_path().c_str(), &si, &pi_) != 0;
    }
    ~TrayRun() {
        if (started_) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    }
    TrayRun(const TrayRun&) = delete;
    TrayRun& operator=(const TrayRun&) = delete;

    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // When the process ended (FILETIME ticks, UTC), once it has.
    std::optional<std::int64_t> end_time() const {
        FILETIME created, exited, kernel, user;
        if (running() || !GetProcessTimes(pi_.hProcess, &created, &exited, &kernel, &user)) return std::nullopt;
        const std::int64_t ticks = (static_cast<std::int64_t>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
        if (ticks == 0) return std::nullopt;
        return ticks;
    }
    bool running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code once the program has ended within the deadline.
    std::optional<DWORD> wait_end(std::chrono::seconds deadline = kDeadline) const {
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(deadline.count() * 1000)) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    HANDLE out_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// Runs a program of the Wine prefix to its end; its exit code.
std::optional<DWORD> run_to_end(std::wstring cmd, std::chrono::seconds deadline = kDeadline) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    std::optional<DWORD> code;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(deadline.count() * 1000)) == WAIT_OBJECT_0) {
        DWORD c = 0;
        GetExitCodeProcess(pi.hProcess, &c);
        code = c;
    } else {
        TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

// A web service on loopback that takes connections and requests and never
// answers: the program's requests to it wait until their own time limits.
// Its threads share what they use and are left to end with the test.
class SilentService {
public:
    SilentService() : state_(std::make_shared<State>()) {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        int size = sizeof addr;
        if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        std::thread([state = state_, listener] {
            for (;;) {
                SOCKET s = accept(listener, nullptr, nullptr);
                if (s == INVALID_SOCKET) return;
                std::thread([state, s] {
                    char buf[4096];
                    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
                        std::lock_guard lock(state->mu);
                        state->received.append(buf, static_cast<std::size_t>(n));
                    }
                }).detach();
            }
        }).detach();
    }

    std::wstring address() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }
    bool listening() const { return port_ != 0; }
    // Whether a request for this path has come in.
    bool asked_for(const std::string& path) const {
        std::lock_guard lock(state_->mu);
        return state_->received.find(" " + path + " HTTP/") != std::string::npos;
    }

private:
    struct State {
        std::mutex mu;
        std::string received;
    };
    std::shared_ptr<State> state_;
    unsigned short port_ = 0;
};

// The time of a line of the program's log ("2024-05-01T10:00:00.123Z [INFO]
// text"), as a FILETIME count (100 ns since 1601, UTC); nothing when the line
// is not there.
std::optional<std::int64_t> logged_at(const std::string& log, const std::string& text) {
    const auto at = log.find("] " + text + "\n");
    if (at == std::string::npos) return std::nullopt;
    const auto start = log.rfind('\n', at);
    const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, at - start);
    SYSTEMTIME st{};
    int y, mo, d, h, mi, sec;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return std::nullopt;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(sec);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
    std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The fraction of the second, to 100 ns.
    if (const auto dot = line.find('.'); dot != std::string::npos && dot < line.find('Z')) {
        std::int64_t unit = 1000000;
        for (std::size_t i = dot + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
            ticks += (line[i] - '0') * unit;
            unit /= 10;
        }
    }
    return ticks;
}

class WineTray : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = fs::temp_directory_path() / (L"velmora tray " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        fs::create_directories(data_dir());
        log_ = data_dir() / "logs" / "tray.log";
        // Only what this test's runs write counts.
        std::error_code ec;
        log_start_ = fs::exists(log_, ec) ? fs::file_size(log_, ec) : 0;
        SetEnvironmentVariableW(L"VELMORA_DEV_ENDPOINT", L"http://127.0.0.1:9");
        SetEnvironmentVariableW(L"VELMORA_DEV_PAGE_CALLS", nullptr);
        SetEnvironmentVariableW(L"VELMORA_DEV_PAGE_VIEW_UNAVAILABLE", nullptr);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(data_dir() / "feishu.json", ec);
        if (HasFailure()) {
            std::cerr << "--- the program's log:\n" << log() << "--- its output:\n";
            for (auto& entry : fs::directory_iterator(work_, ec))
                if (entry.path().extension() == ".out") std::cerr << read_all(entry.path());
        }
        fs::remove_all(work_, ec);
    }

    std::string log() const {
        std::string all = read_all(log_);
        return all.size() > log_start_ ? all.substr(log_start_) : std::string();
    }
    bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

    // The bot bridge is configured (its steps in the app id) and started
    // through the bridge as the page would start it.
    fs::path configure_bridge(const std::string& steps) {
        const fs::path note = work_ / "bridge-note.txt";
        write_feishu_config(steps.empty() ? "note:" + note.string() : "note:" + note.string() + ";" + steps);
        SetEnvironmentVariableW(L"VELMORA_DEV_PAGE_CALLS", L"feishu_start");
        return note;
    }
    void write_feishu_config(const std::string& app_id) {
        auto escape = [](const std::string& s) {
            std::string out;
            for (char c : s) {
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            return out;
        };
        std::ofstream(data_dir() / "feishu.json", std::ios::binary)
            << "{\"app_id\":\"" << escape(app_id) << "\",\"app_secret\":\"s3cret\",\"api_key\":\"sk-wine\","
            << "\"base_url\":null,\"claude_path\":\"C:\\\\claude.exe\"}";
    }

    // Starts the program and waits until it has started up.
    std::unique_ptr<TrayRun> start(const std::string& name) {
        auto run = std::make_unique<TrayRun>(work_ / (name + ".out"));
        EXPECT_TRUE(run->started()) << "the program could not be started: " << GetLastError();
        EXPECT_TRUE(wait_until([&] { return log_has("Velmora tray " VELMORA_PACKAGE_VERSION " started") || !run->running(); })) << "no start in the log";
        return run;
    }

    // Waits for the bridge to be online: the page saw its "connected" event.
    DWORD wait_bridge_online(const fs::path& note) {
        EXPECT_TRUE(wait_until([&] { return log_has("\"connected\""); })) << "the bridge never came online";
        DWORD pid = 0;
        std::istringstream lines(read_all(note));
        std::string word;
        lines >> word >> pid;
        EXPECT_EQ(word, "pid") << read_all(note);
        EXPECT_TRUE(process_alive(pid)) << "the bridge is not running";
        return pid;
    }

    static std::vector<std::string> note_lines(const fs::path& note) {
        std::vector<std::string> lines;
        std::istringstream in(read_all(note));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path work_;
    fs::path log_;
    std::uintmax_t log_start_ = 0;
};

// The end of the session (Wine's wineboot sends the end-session messages to
// every window, as Windows does at log-off or shut-down): the program does
// not veto it, stops the running bridge (its stop line reaches it) and ends
// within the few seconds Windows gives a program at WM_ENDSESSION (about
// five; then it is shown as blocking the end of the session). Here with the
// slowest exit there is: a bridge that ignores the stop line, and a
// background task (the update check) waiting on a web service that never
// answers. Measured from the program's log line on taking the end of the
// session to the process's end, both on the system clock; a bound, not a
// speed goal.
TEST_F(WineTray, SessionEndIsNotVetoedAndStopsTheBridge) {
    SilentService service;
    ASSERT_TRUE(service.listening()) << "no loopback listener: " << WSAGetLastError();
    SetEnvironmentVariableW(L"VELMORA_DEV_ENDPOINT", service.address().c_str());
    const fs::path note = configure_bridge("connect;ignore-stop");
    auto tray = start("tray");
    const DWORD bridge = wait_bridge_online(note);
    // The update check, five seconds after the start, now waits for its answer.
    ASSERT_TRUE(wait_until([&] { return service.asked_for("/tray/manifest.json"); }))
        << "the update check never asked";

    const auto ended = run_to_end(L"wineboot.exe --end-session");
    ASSERT_TRUE(ended.has_value()) << "wineboot did not finish";
    EXPECT_EQ(*ended, 0u) << "the end of the session was vetoed";
    ASSERT_TRUE(tray->wait_end().has_value()) << "the program outlived the end of the session";
    const auto lines = note_lines(note);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stop"), lines.end()) << "the bridge never got the stop line";
    EXPECT_TRUE(wait_until([&] { return !process_alive(bridge); })) << "the bridge outlived the program";

    const auto asked = logged_at(log(), "the session is ending");
    const auto gone = tray->end_time();
    ASSERT_TRUE(asked.has_value()) << "no line about the end of the session";
    ASSERT_TRUE(gone.has_value()) << "the process's end time is not known";
    const double seconds = static_cast<double>(*gone - *asked) / 1e7;
    std::cout << "the end of the session took " << seconds << " s\n";
    EXPECT_GE(seconds, -0.01);
    EXPECT_LT(seconds, 5.0) << "the exit's work at the end of the session took " << seconds << " s";
}

// A second start hands over to the running instance, which shows its
// window, and ends itself.
TEST_F(WineTray, SecondStartHandsOverToTheRunningInstance) {
    auto first = start("first");
    ASSERT_TRUE(first->running());
    ASSERT_TRUE(wait_until([&] { return main_window(first->pid()) != nullptr; })) << "no main window; the windows:\n" << describe_windows(first->pid());
    EXPECT_FALSE(IsWindowVisible(main_window(first->pid()))) << "the window is shown at start";

    TrayRun second(work_ / "second.out");
    ASSERT_TRUE(second.started());
    const auto code = second.wait_end();
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(wait_until([&] { return IsWindowVisible(main_window(first->pid())) != 0; }))
        << "the running instance did not show its window";
    EXPECT_TRUE(first->running()) << "the running instance ended";
}

// Another program of the session runs while the test does: ended with the
// test.
class ProbeRun {
public:
    explicit ProbeRun(std::wstring args) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring cmd = L"\"" + (here() / "velmora-win-probe.exe").wstring() + L"\" " + args;
        started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != 0;
    }
    ~ProbeRun() {
        if (!started_) return;
        TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;
    bool started() const { return started_; }
    bool running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// A second start while a window of another program never answers what is
// sent to it (its thread waits on its queue for nothing, so neither Windows
// nor Wine counts it as hung). The hand-over's first message goes to every
// top-level window and waits for that one for good; the second start still
// ends, with 0 and a line in the log, once the hand-over's bound has passed.
TEST_F(WineTray, SecondStartEndsWhileAnotherProgramsWindowHangs) {
    auto first = start("first");
    ASSERT_TRUE(first->running());
    const fs::path ready = work_ / "hung-window";
    ProbeRun hung(L"hung-window \"" + ready.wstring() + L"\"");
    ASSERT_TRUE(hung.started()) << GetLastError();
    ASSERT_TRUE(wait_until([&] { return fs::exists(ready) || !hung.running(); }));
    ASSERT_TRUE(fs::exists(ready)) << "the hung window was not made";

    TrayRun second(work_ / "second.out");
    ASSERT_TRUE(second.started());
    const auto code = second.wait_end();
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(log_has("the hand-over to the running instance did not finish within")) << "no line says why";
    EXPECT_TRUE(first->running()) << "the running instance ended";
}

// Picks the tray menu's last item ("退出") as the user does: the tray icon's
// right click (the message the icon sends its window) opens the menu, then
// the keyboard chooses the item. Wine shows no tray here, so the message is
// posted to the program's windows.
void quit_from_tray(DWORD pid) {
    const UINT icon_message = RegisterWindowMessageW(L"wxTaskBarIconMessage");
    for (HWND w : windows_of(pid))
        if (title_of(w).empty()) PostMessageW(w, icon_message, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(wait_until([&] {
        for (HWND w : windows_of(pid))
            if (class_of(w) == L"#32768" && IsWindowVisible(w)) menu = w;
        return menu != nullptr;
    })) << "the tray menu did not open; the windows:\n" << describe_windows(pid);
    PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(menu, WM_KEYUP, VK_UP, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(menu, WM_KEYUP, VK_RETURN, 0);
}

// The tray's quit ends the program.
TEST_F(WineTray, TrayQuitEndsTheProgram) {
    auto tray = start("tray");
    ASSERT_TRUE(tray->running());
    quit_from_tray(tray->pid());
    const auto code = tray->wait_end();
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0u);
    // Nothing the program started outlives it for long (a reg.exe run of a
    // start-up task ends by itself within moments).
    EXPECT_TRUE(wait_until([&] { return children_of(tray->pid()).empty(); }))
        << "left running: " << joined(children_of(tray->pid()));
}

// The exit with a bridge that says it stopped but stays alive: the program
// still ends, and no bridge process is left.
TEST_F(WineTray, QuitWithALingeringBridgeLeavesNoBridge) {
    const fs::path note = configure_bridge("connect;linger");
    auto tray = start("tray");
    const DWORD bridge = wait_bridge_online(note);
    quit_from_tray(tray->pid());
    ASSERT_TRUE(tray->wait_end().has_value()) << "the program did not end";
    EXPECT_TRUE(wait_until([&] { return !process_alive(bridge); })) << "the bridge outlived the program";
    EXPECT_TRUE(wait_until([&] { return children_of(tray->pid()).empty(); }))
        << "left running: " << joined(children_of(tray->pid()));
}

// A machine without the WebView2 Runtime (played by the view of this
// build): the log says why the page cannot be shown, the window says it
// instead of showing nothing, and the tray goes on working.
TEST_F(WineTray, WithoutAWebViewRuntimeTheTrayStillQuits) {
    SetEnvironmentVariableW(L"VELMORA_DEV_PAGE_VIEW_UNAVAILABLE", L"1");
    auto tray = start("tray");
    ASSERT_TRUE(tray->running()) << "the program ended";
    EXPECT_TRUE(wait_until([&] { return log_has("the page cannot be shown: the WebView2 Runtime was not found"); }));
    ASSERT_TRUE(wait_until([&] { return main_window(tray->pid()) != nullptr; }))
        << "no main window; the windows:\n" << describe_windows(tray->pid());
    EXPECT_NE(texts_in(main_window(tray->pid())).find(L"WebView2 Runtime"), std::wstring::npos)
        << "the window does not say why it shows no page";
    quit_from_tray(tray->pid());
    const auto code = tray->wait_end();
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0u);
}

// The user opens the window (here by a second start): they are told in a
// message that the WebView2 Runtime is needed and where to get it.
TEST_F(WineTray, WithoutAWebViewRuntimeOpeningTheWindowTellsTheUser) {
    SetEnvironmentVariableW(L"VELMORA_DEV_PAGE_VIEW_UNAVAILABLE", L"1");
    auto first = start("first");
    ASSERT_TRUE(first->running()) << "the program ended";
    TrayRun second(work_ / "second.out");
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.wait_end().has_value()) << "the second start did not end";
    HWND dialog = nullptr;
    EXPECT_TRUE(wait_until([&] {
        for (HWND w : windows_of(first->pid()))
            if (class_of(w) == L"#32770" && IsWindowVisible(w)) dialog = w;
        return dialog != nullptr;
    })) << "no message; the windows:\n" << describe_windows(first->pid());
    if (dialog) {
        const std::wstring text = texts_in(dialog);
        EXPECT_NE(text.find(L"WebView2 Runtime"), std::wstring::npos);
        EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    }
    EXPECT_TRUE(first->running()) << "the program ended";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
