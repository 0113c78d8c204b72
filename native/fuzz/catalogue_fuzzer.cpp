// The plugin catalogue as the catalogue host sends it, and what an entry of
// it becomes on the way to the installer: the archive's path in the temp
// folder and the literals of the elevated PowerShell script.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json_checks.hpp"
#include "manifest/catalogue.hpp"
#include "platform/host.hpp"
#include "plugin_install/install.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The length of the PowerShell single quote (U+0027, U+2018..U+201B) at the
// start of s, or 0.
std::size_t quote_at(std::string_view s) {
    static constexpr std::array<std::string_view, 5> quotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    for (auto q : quotes)
        if (s.starts_with(q)) return q.size();
    return 0;
}

// A line `$x = '...'` holds one literal: inside it every quote is doubled,
// and the one closing quote ends the line.
void check_literal_line(std::string_view line) {
    const auto open = line.find("= '");
    FUZZ_CHECK(open != std::string_view::npos);
    std::string_view rest = line.substr(open + 3);
    while (true) {
        FUZZ_CHECK(!rest.empty());
        if (const auto q = quote_at(rest)) {
            rest.remove_prefix(q);
            if (const auto q2 = quote_at(rest)) {
                rest.remove_prefix(q2);
                continue;
            }
            FUZZ_CHECK(rest.empty());  // the closing quote is the last thing on the line
            return;
        }
        rest.remove_prefix(1);
    }
}

void check_entry(const manifest::PluginEntry& entry) {
    (void)manifest::label_of(entry);
    // The installer goes no further than these checks for a bad entry.
    if (plugin_install::file_name_problem(entry.name) || plugin_install::file_name_problem(entry.version)) return;

    const fs::path temp = "/tmp/velmora-fuzz-temp";
    const fs::path archive = plugin_install::archive_path(temp, entry);
    FUZZ_CHECK(archive.parent_path() == temp / "Velmora-Tray");
    FUZZ_CHECK(archive.filename() != "." && archive.filename() != "..");
    FUZZ_CHECK(archive.lexically_normal().parent_path() == temp / "Velmora-Tray");

    const std::string script = plugin_install::extraction_script(platform::path_text(archive), entry.name);
    std::string_view rest = script;
    int literals = 0;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.starts_with("$base = ") || line.starts_with("$zip  = ") || line.starts_with("$name = ")) {
            check_literal_line(line);
            ++literals;
        }
    }
    FUZZ_CHECK(literals == 3);

    // The elevated script travels base64-encoded inside one more literal.
    const std::string command = plugin_install::elevation_command(script);
    const auto start = command.find("'-EncodedCommand','") + 19;
    const auto end = command.find('\'', start);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(std::all_of(command.begin() + static_cast<std::ptrdiff_t>(start),
                           command.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
                               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                      c == '+' || c == '/' || c == '=';
                           }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    fuzz::check_parsers_agree(body);
    auto catalogue = manifest::parse_catalogue(body);
    if (!catalogue) {
        FUZZ_CHECK(!catalogue.error().empty());
        return 0;
    }
    const Json written = json::write(*catalogue);
    auto again = json::read<manifest::PluginCatalogue>(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::write(*again) == written);
    for (const auto& entry : catalogue->plugins) check_entry(entry);
    return 0;
}
