// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>

namespace velmora::platform {

// Fills the buffer; false only when the system's source failed.
bool random_bytes(unsigned char* out, std::size_t len);

}  // namespace velmora::platform
