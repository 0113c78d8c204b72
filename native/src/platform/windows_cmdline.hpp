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

// As above, but the argument is also quoted when it holds one of `extra`
// (cmd.exe's operators, for a line that passes through the interpreter).
void append_windows_arg(std::string& line, std::string_view arg, std::string_view extra);

// Splits the arguments part of a command line (no program name in front) as
// the C runtime does: blanks and tabs separate, double quotes group, 2n
// backslashes before a quote give n and the quote toggles grouping, 2n+1 give
// n and a literal quote, and "" inside a group is a literal quote.
std::vector<std::string> split_windows_args(std::string_view line);

}  // namespace velmora::platform
