#include "platform/windows_cmdline.hpp"

namespace velmora::platform {

void append_windows_arg(std::string& line, std::string_view arg) {
    const bool quote = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
    if (!quote) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') line.append(backslashes + 1, '\\');  // escape the run and the quote
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');  // the closing quote must stay a quote
    line += '"';
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line;
    append_windows_arg(line, program);
    for (const auto& a : args) {
        line += ' ';
        append_windows_arg(line, a);
    }
    return line;
}

}  // namespace velmora::platform
