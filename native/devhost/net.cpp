// net.exe: only `net session`, which lists sessions for an administrator and
// is refused otherwise. The tray uses it to tell whether it runs elevated.
#include "winhost.hpp"

namespace winhost {

int net_main(const std::vector<std::string>& args, Io& io) {
    std::string verb = args.empty() ? "" : args[0];
    for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (verb != "session" || args.size() != 1) {
        io.err += "velmora-winhost net: only `net session` is supported\r\n";
        return 1;
    }
    if (!elevated()) {
        io.err += "System error 5 has occurred.\r\n\r\nAccess is denied.\r\n\r\n";
        return 2;
    }
    io.out += "There are no entries in the list.\r\n\r\n";
    return 0;
}

}  // namespace winhost
