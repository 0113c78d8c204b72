// Shared by the libFuzzer targets: a check that stops the run with a
// message (the fuzzer then keeps the input as a crash), and the split of an
// input into a first line (a name, a version) and the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(cond)                                                                               \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);       \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)

namespace velmora::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// (first line without its line feed, everything after it); no line feed
// gives (input, "").
inline std::pair<std::string_view, std::string_view> split_first_line(std::string_view input) {
    const auto nl = input.find('\n');
    if (nl == std::string_view::npos) return {input, {}};
    return {input.substr(0, nl), input.substr(nl + 1)};
}

// Whether the bytes are valid UTF-8 (what decode_utf8_lossy leaves alone).
bool is_utf8(std::string_view s);

}  // namespace velmora::fuzz
