#pragma once
// Read-only copies: the current version of any file, decrypted into .readonly in the workspace
// directory under its name, without a lock, a history line or any change to the manifest, the
// working copy or its checksum record.
#include <expected>
#include <string>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// Writes the copy (replacing an earlier one of that name whole) and returns its path as text:
// workspace_dir, ".readonly", the name. The blob is fetched and opened before anything local
// changes. Errors: "File not found: {}", the messages of validate_file_name, "S3 error: {}",
// "Crypto error: {}", "IO error: {}" (the directory or the write), the manifest's texts.
std::expected<std::string, store::AppError>
download_copy_file(const session::Connection& connection, const std::string& file_id);

} // namespace varnholt::workflow
