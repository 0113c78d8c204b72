// MD5 of a file, read in blocks (never whole), as 32 lower-case hex digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace velmora {

struct Md5Failure {
    enum class Step { Open, Read } step;
    std::string text;  // the system's text
};

// The digest, or which step failed and why.
std::variant<std::string, Md5Failure> md5_file(const std::filesystem::path& file, std::size_t block = 8192);

// MD5 of bytes in memory, in the same form.
std::string md5_hex(std::string_view bytes);

}  // namespace velmora
