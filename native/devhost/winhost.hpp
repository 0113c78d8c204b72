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

}  // namespace winhost
