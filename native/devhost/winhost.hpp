// Linux stand-ins for the Windows programs the tray starts by bare name. One
// multi-call program: the name it was started under picks the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace winhost {

struct Io {
    std::string out;
    std::string err;
};

// The stand-ins' state folder ($VELMORA_WINHOST_HOME); empty when unset.
std::filesystem::path home();

int reg_main(const std::vector<std::string>& args, Io& io);
int powershell_main(const std::vector<std::string>& args, Io& io);

// Whether this stand-in runs "elevated": started through the tray's elevation
// service, which marks its child with VELMORA_WINHOST_ELEVATED=1. Running as
// root does not count (containers often run everything as root).
bool elevated();

// cmd.exe: `/c <command line>` with the operators &, &&, || between commands.
int cmd_main(const std::vector<std::string>& args, Io& io);
// net.exe: `net session` succeeds only elevated.
int net_main(const std::vector<std::string>& args, Io& io);
// rundll32.exe: `url.dll,FileProtocolHandler <url>` opens the address.
int rundll32_main(const std::vector<std::string>& args, Io& io);

// explorer.exe: starting the packaged Claude Desktop is recorded.
int explorer_main(const std::vector<std::string>& args, Io& io);
// taskkill.exe: `/F /IM Claude.exe` ends a recorded Claude Desktop.
int taskkill_main(const std::vector<std::string>& args, Io& io);

}  // namespace winhost
