// Claude Desktop as the tray meets it: explorer.exe starting the packaged
// app and taskkill ending Claude.exe. A launch is recorded in the stand-ins'
// home (claude-launches.log, one line each) and marks Claude Desktop as
// running (claude-running) until taskkill ends it.
#include <fstream>

#include "winhost.hpp"

namespace winhost {
namespace {

std::filesystem::path state(const char* name) { return home() / name; }

}  // namespace

int explorer_main(const std::vector<std::string>& args, Io& io) {
    if (home().empty()) return io.err += "explorer: VELMORA_WINHOST_HOME is not set\n", 1;
    std::filesystem::create_directories(home());
    const std::string target = args.empty() ? "" : args[0];
    std::ofstream(state("claude-launches.log"), std::ios::app) << target << "\n";
    if (target == "shell:AppsFolder\\Claude_pzs8sxrjxfjjc!Claude") std::ofstream(state("claude-running")) << "4242\n";
    // explorer.exe answers 1 even when it did what was asked.
    return 1;
}

int taskkill_main(const std::vector<std::string>& args, Io& io) {
    std::string image;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "/IM" || args[i] == "/im") image = args[i + 1];
    if (image.empty()) return io.err += "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n", 1;
    std::error_code ec;
    if (image == "Claude.exe" && !home().empty() && std::filesystem::remove(state("claude-running"), ec)) {
        io.out += "SUCCESS: The process \"Claude.exe\" with PID 4242 has been terminated.\r\n";
        return 0;
    }
    io.err += "ERROR: The process \"" + image + "\" not found.\r\n";
    return 128;
}

}  // namespace winhost
