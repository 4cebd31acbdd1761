#include "util/hex.h"

#include <sodium.h>

#include "util/secret.h"

namespace varnholt::util {

std::string to_hex(std::span<const unsigned char> bytes) {
    std::string out(2 * bytes.size() + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back(); // the terminating NUL sodium writes
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string random_hex(std::size_t bytes) {
    // libsodium's generator is safe to call from several threads only once it is initialised.
    (void)sodium_ready();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return to_hex(raw);
}

} // namespace varnholt::util
