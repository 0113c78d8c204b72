// where.exe: `where NAME...` lists, one per line, every executable file of
// that name found in the current folder and then in each folder of PATH,
// trying the name as given and with each extension of PATHEXT. The tray uses
// it to find node when no Node.js comes with it.
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "winhost.hpp"

namespace winhost {
namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(sep, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

int where_main(const std::vector<std::string>& args, Io& io) {
    std::vector<std::string> patterns;
    bool quiet = false;
    for (const auto& a : args) {
        if (lower(a) == "/q") quiet = true;
        else if (!a.empty() && a[0] == '/') return io.err += "ERROR: Invalid argument or option - '" + a + "'.\r\n", 2;
        else patterns.push_back(a);
    }
    if (patterns.empty()) return io.err += "ERROR: A search pattern must be specified.\r\n", 2;

    const char* pathext = std::getenv("PATHEXT");
    std::vector<std::string> extensions = {""};
    for (const auto& e : split(pathext ? pathext : ".COM;.EXE;.BAT;.CMD", ';')) {
        extensions.push_back(e);
        extensions.push_back(lower(e));
    }
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    folders.push_back(std::filesystem::current_path(ec));
    const char* path = std::getenv("PATH");
    for (const auto& dir : split(path ? path : "", ':')) folders.emplace_back(dir);

    bool all_found = true;
    std::set<std::string> listed;
    for (const auto& pattern : patterns) {
        bool found = false;
        for (const auto& folder : folders)
            for (const auto& ext : extensions) {
                const auto candidate = folder / (pattern + ext);
                if (!executable_file(candidate)) continue;
                found = true;
                if (listed.insert(candidate.string()).second && !quiet) io.out += candidate.string() + "\r\n";
            }
        all_found = all_found && found;
    }
    if (!all_found) {
        if (!quiet) io.err += "INFO: Could not find files for the given pattern(s).\r\n";
        return 1;
    }
    return 0;
}

}  // namespace winhost
