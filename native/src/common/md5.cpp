/*
 * Feeds input through an OpenSSL digest context and writes the result as lower-case hex. The file
 * path goes through one reused buffer, so memory use follows the block size and not the file size;
 * the in-memory path makes a single update. Both finish through the same hex step.
 */
#include "common/md5.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <cstring>
#include <memory>
#include <vector>

namespace velmora {
namespace {

struct Md5 {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    Md5() { EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr); }
    void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    // Finalises the context, so it comes last and once per object; a further digest needs a new
    // Md5.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &len);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            // High half first: byte 0x3f gives "3f".
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 0xf];
        }
        return out;
    }
};

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

std::variant<std::string, Md5Failure> md5_file(const std::filesystem::path& file, std::size_t block) {
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return Md5Failure{Md5Failure::Step::Open, os_error(errno ? errno : ENOENT)};
    Md5 md5;
    std::vector<char> buffer(block);
    while (true) {
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = in.gcount();
        // The last block is usually short and sets eof together with its bytes, so hashing comes
        // before the eof test.
        if (n > 0) md5.update(buffer.data(), static_cast<std::size_t>(n));
        if (in.bad()) return Md5Failure{Md5Failure::Step::Read, os_error(errno ? errno : EIO)};
        if (in.eof()) break;
    }
    return md5.hex();
}

std::string md5_hex(std::string_view bytes) {
    Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.hex();
}

}  // namespace velmora
