// A zip archive written byte by byte, for fixtures the archive library will
// not write: names exactly as given (absolute, "..", drive letters,
// backslashes), symbolic-link entries, and bzip2 (method 12) and zstd
// (method 93) compressed entries.
#pragma once

#include <bzlib.h>
#include <zstd.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {

// Builds the archive in one pass over the entries. make_raw_zip appends each local header, name
// and packed content to one string and collects the matching directory record in a second, then
// joins them and closes with the end record. zip_compress supplies the stored bytes, while
// zip_crc32 runs over the content before compression, as the format asks. Sizes and offsets go
// into 32-bit fields, name lengths and the entry count into 16-bit ones, so entries have to stay
// within those ranges.
struct ZipEntry {
    enum class Method : std::uint16_t { Store = 0, Bzip2 = 12, Zstd = 93 };
    std::string name;
    std::string content;
    Method method = Method::Store;
    std::uint32_t unix_mode = 0100644;  // 0120777 makes a symbolic link (content: its target)
};

inline std::uint32_t zip_crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // One step per bit: when the low bit is set, the shifted value is XORed with the
            // reflected CRC-32 polynomial.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value, so empty data gives 0.
    return crc ^ 0xFFFFFFFFu;
}

inline std::string zip_compress(const std::string& data, ZipEntry::Method method) {
    switch (method) {
        case ZipEntry::Method::Store: return data;
        case ZipEntry::Method::Bzip2: {
            // bzip2 asks for room of the input plus 1% plus 600 bytes in the worst case: 1000
            // bytes get 1000 + 10 + 600 = 1610.
            unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
            std::string out(size, '\0');
            if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                         static_cast<unsigned int>(data.size()), 9, 0, 30) != BZ_OK)
                throw std::runtime_error("bzip2 compression failed");
            // The call has replaced the capacity in size with the length really written, so this
            // cuts off the unused tail.
            out.resize(size);
            return out;
        }
        case ZipEntry::Method::Zstd: {
            std::string out(ZSTD_compressBound(data.size()), '\0');
            const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
            // The return value is either a length or an error code, so it has to be tested before
            // it is used to resize.
            if (ZSTD_isError(n)) throw std::runtime_error("zstd compression failed");
            out.resize(n);
            return out;
        }
    }
    // Reached only by a value that is none of the enumerators.
    return data;
}

inline std::string make_raw_zip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    // Zip fields are little-endian: 0x0800 is written as the bytes 00 08.
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& e : entries) {
        const std::string packed = zip_compress(e.content, e.method);
        const std::uint32_t crc = zip_crc32(e.content);
        // Taken before the local header is appended, so it is the position of that header's
        // signature.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto method = static_cast<std::uint16_t>(e.method);
        // Local header.
        u32(out, 0x04034b50);
        u16(out, 20);      // version needed
        u16(out, 0x0800);  // names in UTF-8
        u16(out, method);
        u16(out, 0);     // time
        u16(out, 0x21);  // 1980-01-01
        u32(out, crc);
        u32(out, static_cast<std::uint32_t>(packed.size()));
        u32(out, static_cast<std::uint32_t>(e.content.size()));
        u16(out, static_cast<std::uint32_t>(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += packed;
        // Central directory header, made on Unix so the mode counts.
        u32(central, 0x02014b50);
        // The high byte 3 means Unix, the low byte 20 means version 2.0.
        u16(central, (3u << 8) | 20);
        u16(central, 20);
        u16(central, 0x0800);
        u16(central, method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(packed.size()));
        u32(central, static_cast<std::uint32_t>(e.content.size()));
        u16(central, static_cast<std::uint32_t>(e.name.size()));
        u16(central, 0);  // extra
        u16(central, 0);  // comment
        u16(central, 0);  // disk
        u16(central, 0);  // internal attributes
        // The Unix mode sits in the upper half of the external attributes: 0120777 is 0xA1FF,
        // written as 0xA1FF0000.
        u32(central, e.unix_mode << 16);
        u32(central, offset);
        central += e.name;
    }
    // Must be read before the directory is appended, since the end record points to where the
    // directory starts.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

}  // namespace velmora::testing
