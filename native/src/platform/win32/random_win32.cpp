/*
 * Fills a buffer from the system's preferred generator; true only when BCryptGenRandom returns
 * status 0.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.hpp"

namespace velmora::platform {

bool random_bytes(unsigned char* out, std::size_t len) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace velmora::platform
