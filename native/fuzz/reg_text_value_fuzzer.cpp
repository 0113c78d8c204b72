// The text-value rule applied to `reg query` output: the first line names
// the value, the rest is what reg.exe printed.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "state/system_helpers.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [name, output] = fuzz::split_first_line(fuzz::as_text(data, size));
    const auto value = state::reg_text_value(output, name);
    if (!value) return 0;
    // Non-empty, trimmed, valid UTF-8, within one line of the output.
    FUZZ_CHECK(!value->empty());
    FUZZ_CHECK(trim(*value) == *value);
    FUZZ_CHECK(fuzz::is_utf8(*value));
    FUZZ_CHECK(value->find('\n') == std::string::npos);
    const std::string text = decode_utf8_lossy(output);
    // The line it came from names the value and has REG_SZ before it.
    std::string_view rest = text;
    bool found = false;
    while (!rest.empty() && !found) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const auto sz = line.find("REG_SZ");
        found = contains(line, name) && sz != std::string_view::npos && contains(line.substr(sz + 6), *value);
    }
    FUZZ_CHECK(found);
    return 0;
}
