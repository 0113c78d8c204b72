// powershell: answers `-NoProfile -Command <script>` for the scripts the
// tray runs: the operating system's caption (this system's PRETTY_NAME from
// os-release) and the plugin install's `Start-Process powershell
// -ArgumentList ... -Verb RunAs -Wait`, which starts this stand-in again
// "elevated" (VELMORA_WINHOST_UAC=deny plays a declined prompt). The elevated
// run takes `-EncodedCommand` and performs the extraction script (see
// ps_script.cpp). Any other script exits 1 with a message on stderr.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "winhost.hpp"

extern char** environ;

namespace winhost {
namespace {

constexpr const char* kUtf8Prefix = "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;";
constexpr const char* kCaption = "(Get-CimInstance -ClassName Win32_OperatingSystem).Caption";

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// PRETTY_NAME of os-release, unquoted; "Linux" when none can be read.
std::string pretty_name() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string v = trim(line.substr(12));
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            if (!v.empty()) return v;
        }
    }
    return "Linux";
}

constexpr const char* kStartProcess = "Start-Process powershell -ArgumentList ";
constexpr const char* kRunAsWait = " -Verb RunAs -Wait";

// The single-quoted literals of an -ArgumentList ('a','b',...); false when
// the text is not such a list.
bool split_argument_list(const std::string& text, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t used = 0;
        std::string value;
        if (!ps_quoted_literal(text, i, value, used)) return false;
        out.push_back(value);
        i += used;
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
    return false;
}

// Start-Process ... -Verb RunAs -Wait: the prompt, then the elevated child,
// awaited. Start-Process ends with 0 whatever the child's exit code.
int start_process_elevated(const std::vector<std::string>& child_args, Io& io) {
    if (const char* uac = std::getenv("VELMORA_WINHOST_UAC"); uac && std::string(uac) == "deny") {
        io.err = "Start-Process : This command cannot be run due to the error: The operation was canceled by the "
                 "user.\r\n    + CategoryInfo          : InvalidOperation: (:) [Start-Process], "
                 "InvalidOperationException\r\n    + FullyQualifiedErrorId : "
                 "InvalidOperationException,Microsoft.PowerShell.Commands.StartProcessCommand\r\n";
        return 1;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VELMORA_WINHOST_ELEVATED=", 25) != 0) env_text.emplace_back(*e);
    env_text.emplace_back("VELMORA_WINHOST_ELEVATED=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = "powershell";
    std::vector<std::string> args = child_args;
    std::vector<char*> argv{prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Hidden: what the elevated run says goes to a log in the state folder.
    const std::string log = home().empty() ? std::string("/dev/null") : (home() / "elevated-powershell.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    // The program this stand-in was started as answers to "powershell" too.
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        io.err = "Start-Process : This command cannot be run due to the error: " + std::string(std::strerror(rc)) +
                 "\r\n";
        return 1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
}

}  // namespace

int powershell_main(const std::vector<std::string>& args, Io& io) {
    std::string script;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-NoProfile" || a == "-NonInteractive") continue;
        if (a == "-WindowStyle" && i + 1 < args.size()) {
            ++i;
            continue;
        }
        if (a == "-EncodedCommand" && i + 1 < args.size()) {
            std::string decoded;
            if (!decode_encoded_command(args[i + 1], decoded)) {
                io.err = "Cannot process the command because the value specified with -EncodedCommand is not "
                         "properly encoded. The value must be Base64 encoded.\r\n";
                return 1;
            }
            return run_ps_script(decoded, io);
        }
        if (a == "-Command" && i + 1 < args.size()) {
            // PowerShell joins everything after -Command into the script.
            for (std::size_t j = i + 1; j < args.size(); ++j) script += (j > i + 1 ? " " : "") + args[j];
            break;
        }
        io.err = "powershell stand-in: unsupported argument " + a + "\n";
        return 1;
    }
    std::string body = trim(script);
    if (body.rfind(kUtf8Prefix, 0) == 0) body = trim(body.substr(std::string(kUtf8Prefix).size()));
    if (body == kCaption) {
        io.out = pretty_name() + "\r\n";
        return 0;
    }
    if (body.rfind(kStartProcess, 0) == 0 && body.size() > std::strlen(kStartProcess) + std::strlen(kRunAsWait) &&
        body.ends_with(kRunAsWait)) {
        const std::string list = body.substr(std::strlen(kStartProcess),
                                             body.size() - std::strlen(kStartProcess) - std::strlen(kRunAsWait));
        std::vector<std::string> child_args;
        if (split_argument_list(list, child_args)) return start_process_elevated(child_args, io);
    }
    io.err = "powershell stand-in: this script is not simulated on the Linux host: " + script + "\n";
    return 1;
}

}  // namespace winhost
