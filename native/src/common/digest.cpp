/*
 * Turns bytes into printable text with libcrypto, as a SHA-256 digest or as Base64.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace velmora {

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // The high half goes first: byte 0x3a becomes "3a".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0f];
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three, plus the NUL that EVP_EncodeBlock appends:
    // 4 bytes need 4 * 2 + 1 = 9.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // n does not count that NUL.
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace velmora
