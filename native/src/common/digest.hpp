// Digests and encodings on OpenSSL libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Base64 in the standard alphabet (RFC 4648) with "=" fill, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace velmora
