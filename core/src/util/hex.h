#pragma once
// Bytes as lower-case hexadecimal text: digests, signatures, random names and tokens.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace varnholt::util {

// Two lower-case hex digits a byte, in order.
std::string to_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::string_view bytes);

// `bytes` fresh random bytes from the system's secure source, as 2 × bytes hex digits.
std::string random_hex(std::size_t bytes);

} // namespace varnholt::util
