// Building a Windows command line from an argument vector, so that the
// child's C runtime (CommandLineToArgvW rules) splits it back into exactly
// the same arguments. Pure text work, compiled and tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Appends one argument, quoted when it is empty or holds a blank, a tab or a
// double quote; backslashes are doubled only where they precede a quote.
void append_windows_arg(std::string& line, std::string_view arg);

// The program followed by its arguments, separated by single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace velmora::platform
