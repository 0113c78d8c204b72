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

// The PowerShell script language as far as the tray's scripts use it
// (ps_script.cpp). A single-quoted literal at `at` (any of the five quote
// characters PowerShell accepts, doubled inside); `used` is its length.
bool ps_quoted_literal(const std::string& text, std::size_t at, std::string& value, std::size_t& used);
// -EncodedCommand: Base64 of UTF-16LE text, decoded to UTF-8.
bool decode_encoded_command(const std::string& base64, std::string& script);
// Runs the extraction script of the plugin install; exit code as PowerShell
// gives it (1 after an error under $ErrorActionPreference = 'Stop').
int run_ps_script(const std::string& script, Io& io);
// A Windows path on the development host: "C:\..." lies under
// $VELMORA_WINHOST_HOME; a Linux absolute path is itself.
std::filesystem::path host_path(const std::string& windows_path);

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

// where.exe: `where NAME` lists the executables of that name on the search path.
int where_main(const std::vector<std::string>& args, Io& io);

}  // namespace winhost
