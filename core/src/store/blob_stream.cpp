#include "store/blob_stream.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "store/sealing_detail.h"
#include "util/secret.h"

namespace varnholt::store {

namespace {

// XChaCha20-Poly1305-IETF as libsodium builds it, taken apart so it can run piece by piece: the
// HChaCha20 subkey of the key and the first 16 nonce bytes; the IETF nonce of four zero bytes
// and the last 8 nonce bytes; block 0 of the ChaCha20 stream as the Poly1305 key; the content
// XORed with the stream from block 1 on; Poly1305 over the ciphertext, its zero padding to 16
// bytes and the two little-endian 64-bit lengths (no associated data, so the first is 0).
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES; // 24
constexpr std::size_t kWrappedKeyBytes = kNonceBytes + kKeyBytes + kBlobTagBytes; // 72
constexpr std::size_t kBlockBytes = 64;
// The IETF stream counter is 32 bits and starts at 1 for the content.
constexpr std::uint64_t kMaxContentBytes = kBlockBytes * ((std::uint64_t{1} << 32) - 1);

static_assert(kWrappedKeyBytes + kNonceBytes == kBlobHeaderBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kBlobTagBytes);
static_assert(crypto_core_hchacha20_INPUTBYTES == 16);
static_assert(crypto_stream_chacha20_ietf_NONCEBYTES == 12);

auto* uc(char* p) {
    return reinterpret_cast<unsigned char*>(p);
}
auto* uc(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

void store_le64(unsigned char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The content cipher of one blob, positioned at a content offset.
struct ContentCipher {
    unsigned char subkey[crypto_core_hchacha20_OUTPUTBYTES];
    unsigned char nonce[crypto_stream_chacha20_ietf_NONCEBYTES];
    crypto_onetimeauth_poly1305_state mac;
    unsigned char block[kBlockBytes]; // key stream of the block m_offset is in, when partial
    std::uint64_t offset = 0;

    // key: the 32-byte data key; npub: nonce 2.
    void init(const unsigned char* key, const unsigned char* npub) {
        crypto_core_hchacha20(subkey, npub, key, nullptr);
        std::memset(nonce, 0, 4);
        std::memcpy(nonce + 4, npub + crypto_core_hchacha20_INPUTBYTES, 8);
        rewind();
    }

    void rewind() {
        unsigned char block0[kBlockBytes];
        crypto_stream_chacha20_ietf(block0, sizeof block0, nonce, subkey);
        crypto_onetimeauth_poly1305_init(&mac, block0);
        util::wipe(block0, sizeof block0);
        offset = 0;
    }

    std::uint32_t counter() const { return static_cast<std::uint32_t>(1 + offset / kBlockBytes); }

    // XORs len bytes with the key stream at the current offset and moves past them.
    void xor_stream(const unsigned char* in, unsigned char* out, std::size_t len) {
        if (const std::size_t at = offset % kBlockBytes; at != 0 && len > 0) {
            const std::size_t n = std::min(len, kBlockBytes - at);
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = in[i] ^ block[at + i];
            }
            in += n;
            out += n;
            len -= n;
            offset += n;
        }
        if (const std::size_t whole = len - len % kBlockBytes; whole > 0) {
            crypto_stream_chacha20_ietf_xor_ic(out, in, whole, nonce, counter(), subkey);
            in += whole;
            out += whole;
            len -= whole;
            offset += whole;
        }
        if (len > 0) {
            // A piece that ends inside a block keeps the rest of that block's stream.
            static constexpr unsigned char kZeros[kBlockBytes] = {};
            crypto_stream_chacha20_ietf_xor_ic(block, kZeros, kBlockBytes, nonce, counter(),
                                               subkey);
            for (std::size_t i = 0; i < len; ++i) {
                out[i] = in[i] ^ block[i];
            }
            offset += len;
        }
    }

    void authenticate(const unsigned char* ciphertext, std::size_t len) {
        crypto_onetimeauth_poly1305_update(&mac, ciphertext, len);
    }

    void final_tag(unsigned char* tag) {
        static constexpr unsigned char kPad[16] = {};
        crypto_onetimeauth_poly1305_update(&mac, kPad, (16 - offset % 16) % 16);
        unsigned char lengths[16];
        store_le64(lengths, 0);
        store_le64(lengths + 8, offset);
        crypto_onetimeauth_poly1305_update(&mac, lengths, sizeof lengths);
        crypto_onetimeauth_poly1305_final(&mac, tag);
    }
};

} // namespace

struct BlobSealer::State {
    std::array<char, kBlobHeaderBytes> header{};
    ContentCipher cipher;
    ~State() { util::wipe(this, sizeof *this); }
};

BlobSealer::BlobSealer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
BlobSealer::BlobSealer(BlobSealer&&) noexcept = default;
BlobSealer& BlobSealer::operator=(BlobSealer&&) noexcept = default;
BlobSealer::~BlobSealer() = default;

std::expected<BlobSealer, CryptoError> BlobSealer::create(const WorkspaceKey& key,
                                                          std::uint64_t content_size) {
    if (!util::sodium_ready() || content_size > kMaxContentBytes) {
        return std::unexpected(detail::encryption_failed());
    }
    auto state = std::make_unique<State>();
    unsigned char* header = uc(state->header.data());
    unsigned char data_key[kKeyBytes];
    randombytes_buf(data_key, sizeof data_key);
    const bool wrapped = detail::seal_into(header, data_key, sizeof data_key, key.data());
    randombytes_buf(header + kWrappedKeyBytes, kNonceBytes);
    if (wrapped) {
        state->cipher.init(data_key, header + kWrappedKeyBytes);
    }
    util::wipe(data_key, sizeof data_key);
    if (!wrapped) {
        return std::unexpected(detail::encryption_failed());
    }
    return BlobSealer(std::move(state));
}

std::string_view BlobSealer::header() const {
    return {m_state->header.data(), m_state->header.size()};
}

void BlobSealer::seal(const char* in, char* out, std::size_t len) {
    m_state->cipher.xor_stream(uc(in), uc(out), len);
    m_state->cipher.authenticate(uc(out), len);
}

std::array<char, kBlobTagBytes> BlobSealer::tag() {
    std::array<char, kBlobTagBytes> tag{};
    m_state->cipher.final_tag(uc(tag.data()));
    return tag;
}

void BlobSealer::rewind() {
    m_state->cipher.rewind();
}

struct BlobOpener::State {
    WorkspaceKey key{};
    std::uint64_t seen = 0; // sealed bytes taken so far
    bool failed = false;
    bool keyed = false; // the data key is open
    std::array<char, kBlobHeaderBytes> header{};
    std::array<char, kBlobTagBytes> held{};
    ContentCipher cipher;
    ~State() { util::wipe(this, sizeof *this); }

    // Opens the data key from the header; a failure makes the opener take nothing more.
    bool open_key() {
        unsigned char data_key[kKeyBytes];
        keyed = util::sodium_ready() &&
                detail::open_into(data_key, uc(header.data()), kWrappedKeyBytes, key.data());
        if (keyed) {
            cipher.init(data_key, uc(header.data()) + kWrappedKeyBytes);
        }
        util::wipe(data_key, sizeof data_key);
        util::wipe(key.data(), key.size());
        failed = !keyed;
        return keyed;
    }

    // Decrypts len ciphertext bytes to out, authenticating them first.
    void content(const char* in, char* out, std::size_t len) {
        cipher.authenticate(uc(in), len);
        cipher.xor_stream(uc(in), uc(out), len);
    }
};

BlobOpener::BlobOpener(const WorkspaceKey& key) : m_state(std::make_unique<State>()) {
    m_state->key = key;
}
BlobOpener::BlobOpener(BlobOpener&&) noexcept = default;
BlobOpener& BlobOpener::operator=(BlobOpener&&) noexcept = default;
BlobOpener::~BlobOpener() = default;

std::expected<std::size_t, CryptoError> BlobOpener::open(std::string_view sealed, char* out) {
    State& s = *m_state;
    if (s.failed) {
        return std::unexpected(detail::decryption_failed());
    }
    if (s.seen < kBlobHeaderBytes) {
        const std::size_t n = std::min<std::size_t>(sealed.size(), kBlobHeaderBytes - s.seen);
        std::memcpy(s.header.data() + s.seen, sealed.data(), n);
        s.seen += n;
        sealed.remove_prefix(n);
        if (s.seen < kBlobHeaderBytes) {
            return 0;
        }
    }
    // Of the held bytes and the new ones together, all but the last 16 are content.
    const std::size_t held = std::min<std::uint64_t>(s.seen - kBlobHeaderBytes, kBlobTagBytes);
    s.seen += sealed.size();
    const std::size_t total = held + sealed.size();
    if (total <= kBlobTagBytes) {
        std::memcpy(s.held.data() + held, sealed.data(), sealed.size());
        return 0;
    }
    // Now the blob is known to be long enough: as in decrypt_blob, the length decides before
    // the data key does.
    if (!s.keyed && !s.open_key()) {
        return std::unexpected(detail::decryption_failed());
    }
    const std::size_t ready = total - kBlobTagBytes;
    const std::size_t from_held = std::min(held, ready);
    s.content(s.held.data(), out, from_held);
    const std::size_t from_new = ready - from_held;
    s.content(sealed.data(), out + from_held, from_new);
    // What stays held: the unused tail of the old held bytes, then the tail of the new ones.
    std::array<char, kBlobTagBytes> next{};
    const std::size_t keep_old = held - from_held;
    std::memcpy(next.data(), s.held.data() + from_held, keep_old);
    std::memcpy(next.data() + keep_old, sealed.data() + from_new, sealed.size() - from_new);
    s.held = next;
    util::wipe(next.data(), next.size());
    return ready;
}

std::expected<void, CryptoError> BlobOpener::finish() {
    State& s = *m_state;
    if (s.failed) {
        return std::unexpected(detail::decryption_failed());
    }
    if (s.seen < kBlobOverheadBytes) {
        s.failed = true;
        return std::unexpected(detail::too_short(kBlobOverheadBytes, s.seen));
    }
    if (!s.keyed && !s.open_key()) {
        return std::unexpected(detail::decryption_failed());
    }
    unsigned char tag[kBlobTagBytes];
    s.cipher.final_tag(tag);
    const bool good = crypto_verify_16(tag, uc(s.held.data())) == 0;
    s.failed = true; // the stream is used up either way
    if (!good) {
        return std::unexpected(detail::decryption_failed());
    }
    return {};
}

} // namespace varnholt::store
