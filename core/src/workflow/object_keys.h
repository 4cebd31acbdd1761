#pragma once
// The bucket keys of one file's objects, and the guard every file id passes before it names a
// key or a local path: ids come from the shared manifest (or the page), so an id such as
// "../../x" must never reach a path.
#include <expected>
#include <string>
#include <string_view>

#include "app/state.h"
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
std::expected<store::FileEntry, store::AppError> fetch_file_entry(const app::Connection& connection,
                                                                  std::string_view file_id);

// The file's plain content: its sealed blob fetched (with the program's retries) and opened with
// the workspace key. Errors: the storage error ("S3 error: …") or the opening error
// ("Crypto error: …").
std::expected<store::Bytes, store::AppError> fetch_file_content(const app::Connection& connection,
                                                                std::string_view file_id);

std::string lock_object_key(std::string_view file_id);    // .varnholt/locks/<id>.lock
std::string history_object_key(std::string_view file_id); // .varnholt/lock-history/<id>.jsonl
std::string blob_object_key(std::string_view file_id);    // .varnholt/files/<id>

} // namespace varnholt::workflow
