// The feedback upload's masking: the API key of the policy registry key in
// config.txt and in the form's api_key_tail. The input is `reg query`
// output; its first line is also masked as a value of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "feedback/feedback.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

namespace {

constexpr std::string_view KEY_NAME = "inferenceGatewayApiKey";

// The lines of the text; with `crlf` a carriage return before the line feed
// is not part of the line (reg.exe's output), without it the text is the
// masked dump, whose lines end in a line feed alone.
std::vector<std::string_view> lines_of(std::string_view text, bool crlf) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (crlf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Byte offsets where each UTF-8 character starts (continuation bytes are
// not starts), as the masking counts characters.
std::vector<std::size_t> starts_of(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

void check_mask(std::string_view value) {
    const auto masked = feedback::mask_api_key(value);
    FUZZ_CHECK(masked.has_value() == (value.size() >= 13));
    if (!masked) return;
    const auto starts = starts_of(value);
    // With twelve characters or more the two ends do not overlap: exactly
    // the first 8 and the last 4 are shown, never more of the key.
    if (starts.size() >= 12) {
        const std::string expected = std::string(value.substr(0, starts[8])) + "..." +
                                     std::string(value.substr(starts[starts.size() - 4]));
        FUZZ_CHECK(*masked == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    check_mask(fuzz::split_first_line(input).first);

    const std::string output = decode_utf8_lossy(input);
    const std::string dump = feedback::mask_policy_dump(output);
    const auto in = lines_of(output, true);
    const auto out = lines_of(dump, false);
    // Every line is kept or dropped in order; a line naming the key is only
    // kept masked after its REG_SZ.
    std::size_t j = 0;
    for (const auto line : in) {
        const bool names_key = line.find(KEY_NAME) != std::string_view::npos;
        const auto sz = line.find("REG_SZ");
        if (!names_key) {
            FUZZ_CHECK(j < out.size() && out[j] == line);
            ++j;
            continue;
        }
        if (sz == std::string_view::npos) continue;  // dropped
        FUZZ_CHECK(j < out.size());
        const std::string_view head = line.substr(0, sz + 6);
        FUZZ_CHECK(out[j].starts_with(head));
        const std::string_view shown = out[j].substr(head.size());
        const std::string_view value = trim(line.substr(sz + 6));
        const auto masked = feedback::mask_api_key(value);
        FUZZ_CHECK(shown == "    " + masked.value_or("[redacted]"));
        check_mask(value);
        ++j;
    }
    FUZZ_CHECK(j == out.size());
    return 0;
}
