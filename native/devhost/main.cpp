/*
 * Picks one of the simulated Windows tools by the name the program was started under, so links or
 * copies with different names act as different tools. The chosen function gets the arguments
 * without the program name and fills an Io with text. That text is written once the function has
 * returned, first out and then err, and the returned number becomes the exit code.
 */
#include <cstdio>
#include <iostream>

#include "winhost.hpp"

int main(int argc, char** argv) {
    std::string name = std::filesystem::path(argv[0]).filename().string();
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "REG.EXE" ends up as "reg"; a name that is just ".exe" stays as it is.
    if (lower.size() > 4 && lower.ends_with(".exe")) lower.resize(lower.size() - 4);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Run as velmora-winhost itself, the first argument names the program.
    if (lower == "velmora-winhost" && !args.empty()) {
        lower = args.front();
        args.erase(args.begin());
    }
    winhost::Io io;
    int code;
    if (lower == "reg") {
        code = winhost::reg_main(args, io);
    } else if (lower == "cmd") {
        code = winhost::cmd_main(args, io);
    } else if (lower == "net") {
        code = winhost::net_main(args, io);
    } else if (lower == "rundll32") {
        code = winhost::rundll32_main(args, io);
    } else if (lower == "explorer") {
        code = winhost::explorer_main(args, io);
    } else if (lower == "taskkill") {
        code = winhost::taskkill_main(args, io);
    } else if (lower == "where") {
        code = winhost::where_main(args, io);
    } else if (lower == "powershell") {
        code = winhost::powershell_main(args, io);
    } else {
        io.err = "velmora-winhost: no stand-in named " + lower + "\n";
        code = 1;
    }
    std::fwrite(io.out.data(), 1, io.out.size(), stdout);
    std::fwrite(io.err.data(), 1, io.err.size(), stderr);
    return code;
}
