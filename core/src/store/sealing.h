#pragma once
// Sealed records (manifest, passphrase marker) and sealed blobs (file contents) under the 32-byte
// workspace key: XChaCha20-Poly1305, no associated data. Pure functions, no I/O, no state.
#include <array>
#include <cstdint>
#include <expected>

#include "store/bytes.h"
#include "store/errors.h"

namespace varnholt::store {

inline constexpr std::size_t kKeyBytes = 32;
using WorkspaceKey = std::array<std::uint8_t, kKeyBytes>;

// nonce(24) ‖ ciphertext ‖ tag(16); at least 40 bytes.
std::expected<Bytes, CryptoError> encrypt_with_key(const Bytes& plaintext, const WorkspaceKey& key);
std::expected<Bytes, CryptoError> decrypt_with_key(const Bytes& sealed, const WorkspaceKey& key);

// nonce(24) ‖ data key sealed under the workspace key(48) ‖ nonce(24) ‖ content sealed under the
// data key; content length + 112 bytes.
std::expected<Bytes, CryptoError> encrypt_blob(const Bytes& content, const WorkspaceKey& key);
std::expected<Bytes, CryptoError> decrypt_blob(const Bytes& sealed, const WorkspaceKey& key);

} // namespace varnholt::store
