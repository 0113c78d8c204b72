// rundll32.exe: only `url.dll,FileProtocolHandler <url>`. Each address is
// appended as one line to $VELMORA_WINHOST_HOME/opened-urls.log and, when a
// desktop is there to show it, handed to xdg-open (not with
// VELMORA_WINHOST_OPEN=log, which tests set).
#include <spawn.h>

#include <cstdlib>
#include <fstream>

#include "winhost.hpp"

extern char** environ;

namespace winhost {

int rundll32_main(const std::vector<std::string>& args, Io& io) {
    std::string entry = args.empty() ? "" : args[0];
    for (auto& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry != "url.dll,fileprotocolhandler" || args.size() < 2) {
        io.err += "velmora-winhost rundll32: only `url.dll,FileProtocolHandler <url>` is supported\r\n";
        return 1;
    }
    // rundll32 hands the rest of its command line to the entry point as one text.
    std::string url = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) url += " " + args[i];

    const auto dir = home();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ofstream log(dir / "opened-urls.log", std::ios::app);
        log << url << "\n";
    }
    const char* mode = std::getenv("VELMORA_WINHOST_OPEN");
    const bool desktop = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (desktop && !(mode && std::string(mode) == "log")) {
        std::string prog = "xdg-open";
        std::vector<char*> argv{prog.data(), url.data(), nullptr};
        pid_t pid = 0;
        (void)posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
    }
    return 0;
}

}  // namespace winhost
