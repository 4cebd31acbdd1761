/*
 * Seals and opens byte strings with XChaCha20-Poly1305 from libsodium, in two layouts: a record
 * sealed directly under the workspace key, and a blob whose content is sealed under a fresh random
 * data key that is itself sealed as a record at the front. Both layouts go through seal_into and
 * open_into, which put the nonce first and the ciphertext with its tag after it. The public
 * functions check sizes, allocate the output and turn a refusal into a CryptoError. Sizes are
 * checked before any cipher call, so a too-long plaintext or too-short input fails without the key
 * being used.
 */
#include "store/sealing.h"

#include <fmt/format.h>
#include <sodium.h>

#include "store/sealing_detail.h"
#include "util/secret.h"

namespace varnholt::store {

namespace {

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kRecordOverhead = kNonceBytes + kTagBytes;              // 40
// A record whose plaintext is the 32-byte data key: nonce, sealed key, tag.
constexpr std::size_t kWrappedKeyBytes = kNonceBytes + kKeyBytes + kTagBytes; // 72
// A blob is the wrapped data key followed by one content record, so its framing is one record more
// than the wrapped key.
constexpr std::size_t kBlobOverhead = kWrappedKeyBytes + kRecordOverhead;     // 112

// Ties kKeyBytes to the cipher's key size, so a WorkspaceKey's data() can be handed to the cipher
// as the key.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(kRecordOverhead == 40 && kBlobOverhead == 112);

} // namespace

namespace detail {

// The cipher tells us only that it refused; one fixed text is all it has to give.
constexpr const char* kCipherFailure = "aead::Error";

CryptoError encryption_failed() {
    return {CryptoError::Kind::Encryption, kCipherFailure};
}
CryptoError decryption_failed() {
    return {CryptoError::Kind::Decryption, kCipherFailure};
}

CryptoError too_short(std::size_t expected, std::size_t got) {
    return {
        CryptoError::Kind::Decryption,
        fmt::format("Encrypted data too short: expected at least {} bytes, got {}", expected, got)};
}

bool seal_into(unsigned char* out, const unsigned char* msg, std::size_t len,
               const unsigned char* key) {
    // Each call draws a new nonce, so sealing the same message under the same key twice gives
    // different bytes.
    randombytes_buf(out, kNonceBytes);
    unsigned long long written = 0;
    // No associated data; the nonce is read back from the first bytes of out. The cipher writes
    // len + 16 bytes after the nonce, which the caller must have room for.
    return crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &written, msg, len,
                                                      nullptr, 0, nullptr, out, key) == 0;
}

bool open_into(unsigned char* out, const unsigned char* in, std::size_t len,
               const unsigned char* key) {
    unsigned long long written = 0;
    // Callers check len >= 40 before calling. The cipher returns nonzero when the tag does not
    // match, as with a wrong key or any changed byte.
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &written, nullptr, in + kNonceBytes,
                                                      len - kNonceBytes, nullptr, 0, in, key) == 0;
}

} // namespace detail

using detail::decryption_failed;
using detail::encryption_failed;
using detail::open_into;
using detail::seal_into;
using detail::too_short;

namespace {

// Whether a plaintext of len bytes can be sealed with this much framing around it: the cipher's
// own limit, and no wrap-around of the output size.
bool sealable(std::size_t len, std::size_t overhead) {
    // Refuses when libsodium is not ready. Subtracting the overhead from the cipher's maximum
    // keeps len + overhead within that maximum.
    return util::sodium_ready() &&
           len <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - overhead;
}

auto* as_uc(Bytes& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}
auto* as_uc(const Bytes& b) {
    return reinterpret_cast<const unsigned char*>(b.data());
}

} // namespace

std::expected<Bytes, CryptoError> encrypt_with_key(const Bytes& plaintext,
                                                   const WorkspaceKey& key) {
    if (!sealable(plaintext.size(), kRecordOverhead)) {
        return std::unexpected(encryption_failed());
    }
    // A 10-byte plaintext gives a 50-byte record.
    Bytes out(plaintext.size() + kRecordOverhead, '\0');
    if (!seal_into(as_uc(out), as_uc(plaintext), plaintext.size(), key.data())) {
        return std::unexpected(encryption_failed());
    }
    return out;
}

std::expected<Bytes, CryptoError> decrypt_with_key(const Bytes& sealed, const WorkspaceKey& key) {
    // A 39-byte input fails with "expected at least 40 bytes, got 39" before any cipher call.
    if (sealed.size() < kRecordOverhead) {
        return std::unexpected(too_short(kRecordOverhead, sealed.size()));
    }
    Bytes out(sealed.size() - kRecordOverhead, '\0');
    if (!open_into(as_uc(out), as_uc(sealed), sealed.size(), key.data())) {
        return std::unexpected(decryption_failed());
    }
    return out;
}

std::expected<Bytes, CryptoError> encrypt_blob(const Bytes& content, const WorkspaceKey& key) {
    if (!sealable(content.size(), kBlobOverhead)) {
        return std::unexpected(encryption_failed());
    }
    // On the stack only, and zeroed whichever way the function leaves.
    util::Secret<WorkspaceKey> data_key;
    // Each blob gets its own random data key; only its sealed form is stored.
    randombytes_buf(data_key->data(), data_key->size());

    Bytes out(content.size() + kBlobOverhead, '\0');
    unsigned char* p = as_uc(out);
    // The wrapped key fills bytes [0, 72) and the content record starts at 72. For 100 bytes of
    // content, out is 212 bytes, with a 140-byte content record.
    if (!seal_into(p, data_key->data(), kKeyBytes, key.data()) ||
        !seal_into(p + kWrappedKeyBytes, as_uc(content), content.size(), data_key->data())) {
        return std::unexpected(encryption_failed());
    }
    return out;
}

std::expected<Bytes, CryptoError> decrypt_blob(const Bytes& sealed, const WorkspaceKey& key) {
    if (sealed.size() < kBlobOverhead) {
        return std::unexpected(too_short(kBlobOverhead, sealed.size()));
    }
    const unsigned char* p = as_uc(sealed);
    // On the stack only, and zeroed whichever way the function leaves.
    util::Secret<WorkspaceKey> data_key;
    // A wrong workspace key fails here, on the 72-byte wrapped key, before the content is read.
    if (!open_into(data_key->data(), p, kWrappedKeyBytes, key.data())) {
        return std::unexpected(decryption_failed());
    }
    Bytes out(sealed.size() - kBlobOverhead, '\0');
    // The content record is everything after the wrapped key. Its length minus 40 equals
    // sealed.size() - 112, the room in out.
    if (!open_into(as_uc(out), p + kWrappedKeyBytes, sealed.size() - kWrappedKeyBytes,
                   data_key->data())) {
        return std::unexpected(decryption_failed());
    }
    return out;
}

} // namespace varnholt::store
