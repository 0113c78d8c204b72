/*
 * Decodes, checks and trims text that arrives as raw bytes. Both UTF-8 functions step through the
 * input with valid_sequence, which gives a character's length or says how many bytes to skip; the
 * decoder writes a replacement there, the validator stops. trim returns a view into its argument,
 * so the caller's buffer must outlive the result.
 */
#include "common/text.hpp"

#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not
// valid; `bad` then holds how many bytes form the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t& bad) {
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    // Reads the first byte unchecked, so s must not be empty; both callers test the position
    // first.
    const std::uint8_t c = b(0);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // Only the second byte can have a narrower range, which shuts out overlong forms (E0 80),
    // surrogates (ED A0) and values above U+10FFFF (F4 90).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return 0;
        const std::uint8_t t = b(i);
        const std::uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
        // E2 82 41 fails at 41 with bad at 2: the decoder writes one replacement, then reads 41 as
        // a letter.
        bad = i + 1;
    }
    return need + 1;
}

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    // U+00A0, U+3000 and U+2000..U+200A, the blanks that turn up in Windows output.
    if (s.compare(i, 2, "\xC2\xA0") == 0) return len = 2, true;
    if (s.compare(i, 3, "\xE3\x80\x80") == 0) return len = 3, true;
    if (i + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const unsigned char t = static_cast<unsigned char>(s[i + 2]);
        // Beyond the blanks up to U+200A, these are U+2028, U+2029 and U+202F.
        if (t <= 0x8A || t == 0xA8 || t == 0xA9 || t == 0xAF) return len = 3, true;
    }
    if (s.compare(i, 3, "\xE2\x81\x9F") == 0) return len = 3, true;
    return false;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(bytes.substr(i), bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are the common case.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(bytes.substr(i), bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_space_at(s, 0, len)) s.remove_prefix(len);
    while (!s.empty()) {
        // Trailing blanks: single bytes, or the 2- and 3-byte forms above.
        bool cut = false;
        for (std::size_t back : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            // The blank must end exactly where the text ends: in "a b", back 2 finds the space
            // with len 1, and cutting there would lose the b.
            if (s.size() >= back && is_space_at(s, s.size() - back, len) && len == back) {
                s.remove_suffix(back);
                cut = true;
                break;
            }
        }
        if (!cut) break;
    }
    return s;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace velmora
