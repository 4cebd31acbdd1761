#pragma once
// What every command on one file starts and ends with: the guard its id passes before it names a
// key or a local path (ids come from the shared manifest or the page, so an id such as "../../x"
// must never reach a path), the file's entry, and the check of delivered content against it.
#include <expected>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/errors.h"
#include "store/manifest.h"

namespace varnholt::workflow {

// The id unchanged, or AppError Other "File not found: {id}" when validate_file_name refuses
// it (callers treat such an id as one that is not in the workspace).
std::expected<std::string, store::AppError> checked_file_id(std::string_view file_id);

// "File not found: {id}"
store::AppError file_not_found(std::string_view file_id);

// The file's manifest entry, fetched now. Errors: the fetch's, or "File not found: {id}" for an
// id that is not listed or cannot name a path.
std::expected<store::FileEntry, store::AppError>
fetch_file_entry(const session::Connection& connection, std::string_view file_id);

// Whoever can write to the bucket can swap two files' blobs; both open under the workspace key,
// so only the entry's checksum tells them apart. Every path that delivers a file's content
// (check-out, read-only copies, backups, all through deliver_blob) compares the SHA-256 of the
// opened content with the entry's checksum_sha256 here before the delivered file takes its
// place. '{}': the entry's name.
inline constexpr const char* kChecksumMismatchText =
    "Checksum mismatch for {}: the stored content is not the version the workspace lists";
// Success when the hex digest equals entry.checksum_sha256, else AppError Other with the text.
std::expected<void, store::AppError> check_content_checksum(std::string_view content_sha256_hex,
                                                            const store::FileEntry& entry);

} // namespace varnholt::workflow
