// The version parser and comparison: up to three versions, one a line.
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "updater/update_check.hpp"

using namespace velmora;

namespace {

// The rule written out once more, the slow way.
std::vector<std::uint32_t> expected_parts(std::string_view v) {
    // Splits at each dot, so there is one part more than there are dots: an empty text gives {0}
    // and "1..2" gives {1, 0, 2}.
    std::vector<std::uint32_t> parts;
    std::uint64_t value = 0;
    bool digits = true, overflow = false;
    for (std::size_t i = 0;; ++i) {
        if (i == v.size() || v[i] == '.') {
            parts.push_back(overflow ? 0 : static_cast<std::uint32_t>(value));
            if (i == v.size()) break;
            value = 0, digits = true, overflow = false;
            continue;
        }
        // The first non-digit ends the number of this part but not the part itself: "12rc3.4"
        // gives {12, 4}.
        if (!digits) continue;
        if (v[i] < '0' || v[i] > '9') {
            digits = false;
            continue;
        }
        // Growth stops once the value has passed 4294967295, so the 64-bit sum cannot wrap;
        // "4294967296" ends as 0, not as the maximum.
        if (!overflow) value = value * 10 + static_cast<std::uint64_t>(v[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) overflow = true;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [a, rest] = fuzz::split_first_line(fuzz::as_text(data, size));
    auto [b, c] = fuzz::split_first_line(rest);
    FUZZ_CHECK(updater::parse_version_parts(a) == expected_parts(a));
    FUZZ_CHECK(updater::parse_version_parts(b) == expected_parts(b));
    // The comparison must be a strict order: false for a version against itself, not true both
    // ways, and carried over a middle version (3 over 2 and 2 over 1 demand 3 over 1).
    FUZZ_CHECK(!updater::is_newer_version(a, a));
    const bool ab = updater::is_newer_version(a, b), ba = updater::is_newer_version(b, a);
    FUZZ_CHECK(!(ab && ba));
    if (ab && updater::is_newer_version(b, c)) FUZZ_CHECK(updater::is_newer_version(a, c));
    return 0;
}
