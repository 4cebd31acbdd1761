#pragma once
// Content checksums, the check that guards every file name taken from the manifest before it
// becomes part of a local path, and the keyed digest that names a new file.
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/bytes.h"
#include "store/errors.h"
#include "store/sealing.h"

namespace varnholt::store {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters. Never fails.
std::string sha256_hex(std::string_view bytes);

// SHA-256 taken piece by piece: hex() of all pieces equals sha256_hex of them joined.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::string_view bytes);
    // The digest so far as 64 lowercase hexadecimal characters; more pieces may follow.
    std::string hex() const;
    // The first n bytes of the digest so far, after `suffix` (hashed only into this result).
    std::string hex_prefix(std::size_t n, std::string_view suffix = {}) const;

  private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
};

// The name unchanged (not trimmed), or AppError::Other with "Invalid file name: empty",
// "Invalid file name: contains path separator or null byte" or
// "Invalid file name: directory traversal", tested in that order.
std::expected<std::string, AppError> validate_file_name(std::string_view name);

// For a name that enters the manifest now (an upload): validate_file_name, then a name holding a
// C0 control character or DEL is refused with kControlCharacterNameText. Names already in the
// manifest are judged by validate_file_name alone, so they still list and can be taken out.
inline constexpr const char* kControlCharacterNameText =
    "Invalid file name: contains control character";
std::expected<std::string, AppError> validate_new_file_name(std::string_view name);

// For a folder text that enters the manifest now (an upload's target, a move): one holding a C0
// control character or DEL is refused with kControlCharacterFolderText; any other text passes.
inline constexpr const char* kControlCharacterFolderText =
    "Invalid folder name: contains control character";
std::expected<void, AppError> validate_new_folder(std::string_view folder);

// Looks a candidate id up among the manifest's files: the entry's checksum_sha256, or nullopt
// when no entry has that id.
using ExistingChecksum = std::function<std::optional<std::string>(const std::string& file_id)>;

// The keyed digest that names a file: SHA-256 over the workspace key, then the content, given
// piece by piece.
class FileIdDigest {
  public:
    explicit FileIdDigest(const WorkspaceKey& key);
    void update(std::string_view content) { m_digest.update(content); }
    const Sha256& digest() const { return m_digest; }

  private:
    Sha256 m_digest;
};

// 12 lowercase hex characters: the first 6 bytes of SHA-256(key ‖ content ‖ counter byte, the
// counter appended only from the second try on). A candidate that is free, or taken by an entry
// with the same checksum, is returned. Fails with AppError::Other after 256 clashing candidates.
std::expected<std::string, AppError> mint_file_id(const FileIdDigest& content_digest,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing);
// The same over content held in memory.
std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing);

// A manifest's files map (file id → FileEntry), or anything that looks one up alike.
template <typename Files>
concept FilesMap = requires(const Files& f, const std::string& id) {
    { f.find(id)->second.checksum_sha256 } -> std::convertible_to<std::string>;
    f.find(id) == f.end();
};

// The existing-checksum lookup over a files map.
template <FilesMap Files> ExistingChecksum checksums_in(const Files& files) {
    return [&files](const std::string& id) -> std::optional<std::string> {
        auto it = files.find(id);
        if (it == files.end()) {
            return std::nullopt;
        }
        return it->second.checksum_sha256;
    };
}

// mint_file_id over the manifest's files map.
template <FilesMap Files>
std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum, const Files& files) {
    return mint_file_id(key, content, checksum, checksums_in(files));
}
template <FilesMap Files>
std::expected<std::string, AppError> mint_file_id(const FileIdDigest& content_digest,
                                                  std::string_view checksum, const Files& files) {
    return mint_file_id(content_digest, checksum, checksums_in(files));
}

} // namespace varnholt::store
