/*
 * Quotes arguments into a Windows command line and splits such a line again. Both directions turn
 * on runs of backslashes, which mean something special only in front of a double quote, so each
 * counts a run first and decides when it sees the next character. The two-argument append is the
 * general one with no extra characters that force quoting.
 */
#include "platform/windows_cmdline.hpp"

namespace velmora::platform {

void append_windows_arg(std::string& line, std::string_view arg) { append_windows_arg(line, arg, {}); }

void append_windows_arg(std::string& line, std::string_view arg, std::string_view extra) {
    const bool quote = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos ||
                       (!extra.empty() && arg.find_first_of(extra) != std::string_view::npos);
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
        // Together with the next line this writes 2n+1 backslashes: for a\"b the run is 1, so 2
        // and then 1 are added and the result is "a\\\"b".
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

std::vector<std::string> split_windows_args(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                // Three backslashes and a quote give one backslash and a literal quote; with two,
                // the quote opens or closes a group.
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (i >= line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i++];
        }
        // Reached for "" as well, so an empty quoted argument is kept.
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace velmora::platform
