/*
 * Fills the buffer from OpenSSL's generator; true means RAND_bytes reported success.
 */
#include <openssl/rand.h>

#include "platform/random.hpp"

namespace velmora::platform {

bool random_bytes(unsigned char* out, std::size_t len) { return RAND_bytes(out, static_cast<int>(len)) == 1; }

}  // namespace velmora::platform
