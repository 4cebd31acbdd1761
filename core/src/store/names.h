#pragma once
// Content checksums, the check that guards every file name taken from the manifest before it
// becomes part of a local path, and the keyed digest that names a new file.
#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/bytes.h"
#include "store/errors.h"
#include "store/sealing.h"

namespace varnholt::store {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters. Never fails.
std::string sha256_hex(std::string_view bytes);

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

// 12 lowercase hex characters: the first 6 bytes of SHA-256(key ‖ content ‖ counter byte, the
// counter appended only from the second try on). A candidate that is free, or taken by an entry
// with the same checksum, is returned. Fails with AppError::Other after 256 clashing candidates.
std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum,
                                                  const ExistingChecksum& existing);

// The same over the manifest's files map (file id → FileEntry).
template <typename Files>
requires requires(const Files& f, const std::string& id) {
    { f.find(id)->second.checksum_sha256 } -> std::convertible_to<std::string>;
    f.find(id) == f.end();
}
std::expected<std::string, AppError> mint_file_id(const WorkspaceKey& key, const Bytes& content,
                                                  std::string_view checksum, const Files& files) {
    return mint_file_id(
        key, content, checksum,
        ExistingChecksum([&files](const std::string& id) -> std::optional<std::string> {
            auto it = files.find(id);
            if (it == files.end()) {
                return std::nullopt;
            }
            return it->second.checksum_sha256;
        }));
}

} // namespace varnholt::store
