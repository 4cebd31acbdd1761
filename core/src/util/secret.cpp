#include "util/secret.h"

#include <sodium.h>

namespace varnholt::util {

bool sodium_ready() noexcept {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void wipe(void* p, std::size_t n) noexcept {
    sodium_memzero(p, n);
}

void wipe(std::string& secret) noexcept {
    // Within the capacity resize allocates nothing, so it cannot throw.
    secret.resize(secret.capacity());
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace varnholt::util
