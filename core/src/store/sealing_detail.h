#pragma once
// Shared by the one-shot and the streaming sealing code, so both fail with the same texts.
#include <cstddef>

#include "store/errors.h"

namespace varnholt::store::detail {

// Encryption / Decryption with the cipher's one fixed failure text.
CryptoError encryption_failed();
CryptoError decryption_failed();
// Decryption: "Encrypted data too short: expected at least {} bytes, got {}".
CryptoError too_short(std::size_t expected, std::size_t got);

// Seals len bytes at msg into out[0 .. len + 40): a fresh nonce, then ciphertext and tag.
bool seal_into(unsigned char* out, const unsigned char* msg, std::size_t len,
               const unsigned char* key);
// Opens the record in[0 .. len) (len >= 40) into out, which has room for len - 40 bytes.
bool open_into(unsigned char* out, const unsigned char* in, std::size_t len,
               const unsigned char* key);

} // namespace varnholt::store::detail
