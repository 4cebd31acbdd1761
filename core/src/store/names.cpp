/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, checks file and folder names, and
 * mints short file ids. Sha256 owns one EVP context that pieces are fed into, and hex_prefix
 * finishes a copy of that context, so a caller can read the digest and keep feeding more pieces.
 * FileIdDigest seeds a Sha256 with the workspace key, so content hashed after it gives a keyed
 * digest. mint_file_id reads each candidate id from that one state, each with a different trailing
 * counter byte, until the lookup reports an id that is free or already holds the same checksum.
 */
#include "store/names.h"

#include <algorithm>
#include <memory>
#include <new>

#include <openssl/evp.h>

#include "util/escape.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace varnholt::store {

// An EVP context that has begun a SHA-256. Allocation failure is fatal: like std::bad_alloc,
// there is nothing to hash with.
struct Sha256::Ctx {
    // The default member initializer runs before the constructor body, so the body tests this
    // allocation and then starts SHA-256 on it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Ctx() {
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            throw std::bad_alloc();
        }
    }
    ~Ctx() { EVP_MD_CTX_free(ctx); }
    // A copy would free the same EVP context twice, so the hash state is copied only through
    // EVP_MD_CTX_copy_ex.
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
};

Sha256::Sha256() : m_ctx(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
// A moved-from Sha256 holds no context, so it must not be updated or read.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(m_ctx->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_prefix(std::size_t n, std::string_view suffix) const {
    // Finishing consumes a context: finish a copy, so more pieces may still follow.
    Ctx copy;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The running state replaces the copy's fresh state, and the suffix goes only into the copy,
    // so m_ctx is left as it was.
    if (EVP_MD_CTX_copy_ex(copy.ctx, m_ctx->ctx) != 1 ||
        EVP_DigestUpdate(copy.ctx, suffix.data(), suffix.size()) != 1 ||
        EVP_DigestFinal_ex(copy.ctx, digest, &len) != 1) {
        throw std::bad_alloc();
    }
    // n is capped at the digest length. With SHA-256's 32 bytes, n = 6 gives 12 hex characters and
    // n = 100 gives all 64.
    return util::to_hex(std::span<const unsigned char>(digest, std::min<std::size_t>(n, len)));
}

std::string Sha256::hex() const {
    // 32 bytes is the whole SHA-256 digest, which gives 64 hex characters.
    return hex_prefix(32);
}

FileIdDigest::FileIdDigest(const WorkspaceKey& key) {
    // The key's raw bytes go in before any content, so the same content under another key gives a
    // different digest.
    m_digest.update(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // This is a one-shot hash with no context kept, and the digest length comes back in len.
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return util::to_hex(std::span(digest, len));
}

std::expected<std::string, AppError> validate_file_name(std::string_view name) {
    // Only a name that is empty after trimming is refused here, and the name that is returned
    // keeps its spaces.
    if (util::trim_unicode(name).empty()) {
        return std::unexpected(AppError::other("Invalid file name: empty"));
    }
    // The three-character view holds the NUL as well, which a plain "/\\" literal would stop
    // before.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::unexpected(
            AppError::other("Invalid file name: contains path separator or null byte"));
    }
    // Any leading ".." is refused, so "..notes" fails too, while ".hidden" and "a..b" pass.
    if (name == "." || name.starts_with("..")) {
        return std::unexpected(AppError::other("Invalid file name: directory traversal"));
    }
    return std::string(name);
}

std::expected<std::string, AppError> validate_new_file_name(std::string_view name) {
    auto valid = validate_file_name(name);
    // Control characters are tested only on a name that already passed, and an earlier error is
    // returned unchanged.
    if (valid && util::has_control_character(name)) {
        return std::unexpected(AppError::other(kControlCharacterNameText));
    }
    return valid;
}

std::expected<void, AppError> validate_new_folder(std::string_view folder) {
    if (util::has_control_character(folder)) {
        return std::unexpected(AppError::other(kControlCharacterFolderText));
    }
    return {};
}

std::expected<std::string, AppError> mint_file_id(const FileIdDigest& content_digest,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing) {
    // The key and the content are hashed once; each candidate continues from that state, so a
    // clash costs one extra byte of hashing rather than the whole content again.
    for (unsigned counter = 0; counter <= 255; ++counter) {
        // Counter 0 adds no byte, so the first candidate is the plain keyed digest. Counters 1
        // through 255 each append one byte, which gives 256 candidates in all.
        const char byte = static_cast<char>(counter);
        std::string candidate = content_digest.digest().hex_prefix(
            6, counter > 0 ? std::string_view(&byte, 1) : std::string_view());
        std::optional<std::string> taken = existing(candidate);
        // An id held by the same checksum already names identical content, so it is returned
        // rather than passed over.
        if (!taken || *taken == checksum) {
            return candidate;
        }
    }
    return std::unexpected(AppError::other(
        "file_id collision space exhausted (this should be statistically impossible — please "
        "report)"));
}

std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing) {
    // The key and the content are hashed afresh on each call, and the FileIdDigest overload then
    // tries the candidates.
    FileIdDigest digest(key);
    digest.update(content);
    return mint_file_id(digest, checksum, existing);
}

} // namespace varnholt::store
