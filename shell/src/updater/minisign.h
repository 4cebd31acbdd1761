#pragma once
// Verifying releases signed with minisign, prehashed form ("ED") only: the signature covers the
// BLAKE2b-512 digest of the file, and a second, global signature covers the signature followed by
// the trusted comment, so neither the file nor the comment can be swapped.
//
// Public key text (two lines): "untrusted comment: …", then Base64 of "Ed" ‖ key id (8 bytes) ‖
// Ed25519 public key (32 bytes).
// Signature text (four lines): "untrusted comment: …"; Base64 of "ED" ‖ key id ‖ signature
// (64 bytes); "trusted comment: " followed by the comment; Base64 of the global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

namespace varnholt::shell::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

using Blake2b512 = std::array<std::uint8_t, 64>;

// The key from its two-line text. Errors: "malformed public key".
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// The signature from its four-line text. Errors: "the release signature is malformed".
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Key ids as minisign prints them (the id read as a little-endian number, upper-case hex).
std::string key_id_text(const MinisignKeyId& id);

// Checks the signature of a file given by its digest. Errors, in the order checked:
// "the release signature is not a prehashed minisign signature",
// "the release was signed with another key (key id {}, expected {})",
// "the downloaded file does not match its signature",
// "the trusted comment of the release signature is not signed by the release key".
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const Blake2b512& file_digest);

// BLAKE2b-512 of a byte stream, fed in pieces.
class Blake2bHasher {
  public:
    Blake2bHasher();
    void update(std::span<const std::uint8_t> bytes);
    Blake2b512 finish();

  private:
    crypto_generichash_state m_state{};
};

} // namespace varnholt::shell::updater
