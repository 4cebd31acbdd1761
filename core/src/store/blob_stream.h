#pragma once
// Sealed blobs made and opened piece by piece, so a file's content never has to be in memory
// whole. The bytes are exactly those of encrypt_blob and decrypt_blob: nonce 1, the data key
// sealed under the workspace key, nonce 2, then the content under XChaCha20-Poly1305 with the
// data key and its tag. Any piece sizes give the same stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "store/errors.h"
#include "store/sealing.h"

namespace varnholt::store {

inline constexpr std::size_t kBlobHeaderBytes = 96; // nonce 1, sealed data key, nonce 2
inline constexpr std::size_t kBlobTagBytes = 16;
inline constexpr std::size_t kBlobOverheadBytes = kBlobHeaderBytes + kBlobTagBytes; // 112

// The length of the blob of a content of this many bytes.
constexpr std::uint64_t sealed_blob_size(std::uint64_t content_size) {
    return content_size + kBlobOverheadBytes;
}

// Seals one content. The data key and both nonces are drawn once, when the sealer is made (in
// the order encrypt_blob draws them), so sealing the same content again after rewind() gives
// the same bytes: a body can be hashed first and sent afterwards, or sent again on a retry.
class BlobSealer {
  public:
    // For a content of content_size bytes. Fails with Encryption (the cipher's text) when the
    // content is beyond the cipher's length limit or the random source or the cipher refuses.
    static std::expected<BlobSealer, CryptoError> create(const WorkspaceKey& key,
                                                         std::uint64_t content_size);

    BlobSealer(BlobSealer&&) noexcept;
    BlobSealer& operator=(BlobSealer&&) noexcept;
    ~BlobSealer();

    // The first 96 bytes of the blob.
    std::string_view header() const;
    // Seals the next len content bytes from in into out (in == out is allowed).
    void seal(const char* in, char* out, std::size_t len);
    // The 16 bytes that end the blob, once the whole content went through seal().
    std::array<char, kBlobTagBytes> tag();
    // Back to the first content byte with the same data key and nonces.
    void rewind();

  private:
    struct State; // key material, wiped when the sealer goes
    explicit BlobSealer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Opens one blob from its bytes as they arrive, in pieces of any size, with decrypt_blob's
// outcomes in decrypt_blob's order: the length first, then the data key, then the content's tag.
// The content is authenticated only at finish(), so whatever open() handed out must be thrown
// away unless finish() succeeds.
class BlobOpener {
  public:
    explicit BlobOpener(const WorkspaceKey& key);
    BlobOpener(BlobOpener&&) noexcept;
    BlobOpener& operator=(BlobOpener&&) noexcept;
    ~BlobOpener();

    // Takes the next sealed bytes and writes the content they complete to out, which has room
    // for sealed.size() bytes; returns how many it wrote (the last 16 bytes seen are held back
    // as the possible tag). Fails with Decryption (the cipher's text) when the data key does not
    // open under the workspace key, which it tries once the blob is known to be long enough;
    // after a failure the opener takes nothing more.
    std::expected<std::size_t, CryptoError> open(std::string_view sealed, char* out);
    // After the last byte: success when the blob was long enough and its tag matches, else
    // Decryption with "Encrypted data too short: expected at least 112 bytes, got {}" or the
    // cipher's text.
    std::expected<void, CryptoError> finish();

  private:
    struct State; // key material, wiped when the opener goes
    std::unique_ptr<State> m_state;
};

} // namespace varnholt::store
