// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// White space (as Unicode defines it for the ASCII range and the common
// wide blanks) trimmed at both ends.
std::string_view trim(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);

}  // namespace velmora
