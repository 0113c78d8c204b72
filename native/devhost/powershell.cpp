// powershell: answers `-NoProfile -Command <script>` for the scripts the
// tray runs. So far the operating system's caption, answered with this
// system's PRETTY_NAME from os-release. Any other script exits 1 with a
// message on stderr.
#include <fstream>
#include <string>

#include "winhost.hpp"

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

}  // namespace

int powershell_main(const std::vector<std::string>& args, Io& io) {
    std::string script;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-NoProfile" || a == "-NonInteractive") continue;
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
    io.err = "powershell stand-in: this script is not simulated on the Linux host: " + script + "\n";
    return 1;
}

}  // namespace winhost
