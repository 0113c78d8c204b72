// The release notes taken out of a changelog: the first line is the
// version, the rest the changelog.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/shell_commands.hpp"
#include "common/text.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [version, changelog] = fuzz::split_first_line(fuzz::as_text(data, size));
    const std::string notes = commands::changelog_notes(changelog, version);
    FUZZ_CHECK(!notes.empty());
    const std::string missing = "（未找到 v" + std::string(version) + " 的更新日志）";
    if (notes == missing) return 0;
    // Notes are trimmed lines of the changelog that stop before the next
    // version heading.
    FUZZ_CHECK(trim(notes) == notes);
    // Only a line that begins with "## v" ends the notes; one with blanks
    // before it is taken, and trimming may then bring it to the front.
    FUZZ_CHECK(notes.find("\n## v") == std::string::npos);
    FUZZ_CHECK(notes.find('\r') == std::string::npos || changelog.find('\r') != std::string_view::npos);
    const std::string heading = "## v" + std::string(version);
    FUZZ_CHECK(changelog.find(heading) != std::string_view::npos);
    if (fuzz::is_utf8(changelog)) FUZZ_CHECK(fuzz::is_utf8(notes));
    return 0;
}
