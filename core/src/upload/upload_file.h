#pragma once
// Bringing one local file into the workspace as a new entry (the command upload_file).
#include <expected>
#include <string>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::upload {

// The refusal when an entry's id is taken by other content by the time the entry is recorded.
inline constexpr const char* kIdCollisionText =
    "file id collided with an unrelated entry; retry to mint a different id";

// Uploads the file at file_path into `folder` ("" is the root, used exactly as given) and
// returns the new entry's id, or the id of an entry that already holds the same content (then
// nothing is written and no lock is taken). The blob is stored before the bucket's manifest
// lock is taken; the duplicate and name tests are made again inside the transaction.
// Errors (display texts): "IO error: {}", "File exceeds maximum size of 100 MB",
// "File name is too long (max 255 characters)", the texts of validate_file_name,
// "A file named '{}' already exists in {}. Rename it before uploading.", "Crypto error: {}",
// "S3 error: {}", kIdCollisionText, and those of fetch_manifest, mint_file_id,
// acquire_manifest_lock and save_manifest.
std::expected<std::string, store::AppError> upload_file(const session::Connection& connection,
                                                        const std::string& file_path,
                                                        const std::string& folder);

} // namespace varnholt::upload
