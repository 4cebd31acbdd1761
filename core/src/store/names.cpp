#include "store/names.h"

#include <memory>

#include <openssl/evp.h>

#include "util/escape.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace varnholt::store {

namespace {

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestCtx new_ctx() {
    return {EVP_MD_CTX_new(), &EVP_MD_CTX_free};
}

} // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return util::to_hex(std::span(digest, len));
}

std::expected<std::string, AppError> validate_file_name(std::string_view name) {
    if (util::trim_unicode(name).empty()) {
        return std::unexpected(AppError::other("Invalid file name: empty"));
    }
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return std::unexpected(
            AppError::other("Invalid file name: contains path separator or null byte"));
    }
    if (name == "." || name.starts_with("..")) {
        return std::unexpected(AppError::other("Invalid file name: directory traversal"));
    }
    return std::string(name);
}

std::expected<std::string, AppError> validate_new_file_name(std::string_view name) {
    auto valid = validate_file_name(name);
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

std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing) {
    // The key and the content are hashed once; each candidate continues from a copy of that
    // state, so a clash costs one extra byte of hashing rather than the whole content again.
    DigestCtx base = new_ctx();
    DigestCtx ctx = new_ctx();
    if (!base || !ctx || EVP_DigestInit_ex(base.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(base.get(), key.data(), key.size()) != 1 ||
        EVP_DigestUpdate(base.get(), content.data(), content.size()) != 1) {
        return std::unexpected(AppError::other("SHA-256 digest could not be computed"));
    }
    for (unsigned counter = 0; counter <= 255; ++counter) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        const auto byte = static_cast<unsigned char>(counter);
        if (EVP_MD_CTX_copy_ex(ctx.get(), base.get()) != 1 ||
            (counter > 0 && EVP_DigestUpdate(ctx.get(), &byte, 1) != 1) ||
            EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
            return std::unexpected(AppError::other("SHA-256 digest could not be computed"));
        }
        std::string candidate = util::to_hex(std::span(digest, 6));
        std::optional<std::string> taken = existing(candidate);
        if (!taken || *taken == checksum) {
            return candidate;
        }
    }
    return std::unexpected(AppError::other(
        "file_id collision space exhausted (this should be statistically impossible — please "
        "report)"));
}

} // namespace varnholt::store
