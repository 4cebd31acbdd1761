#pragma once
// Ending a lock without a check-in: the user's own cancel (discarding the working copy) and the
// forced unlock of anyone's lock with a reason.
#include <expected>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// Removes the working copy (only when this id's checksum record exists, the entry is in the
// manifest and its name is acceptable) and the record, deletes the lock object as it was read
// (delete_lock_as_read) and appends "unlocked". Refuses with "File not found: {}" for an id that
// cannot name a path, the manifest's texts, kLockedBySinceText (a live lock of another user:
// nothing is removed when it was there at the first read; the copy and record are gone when it
// was taken just before the delete), or "S3 error: {}" when the lock cannot be read (nothing is
// removed then) or deleted.
std::expected<void, store::AppError> cancel_checkout_file(const session::Connection& connection,
                                                          const std::string& file_id);

// The reason as stored by force_unlock_file: line feeds and carriage returns removed, then the
// first 200 Unicode scalar values kept; nothing else changed.
std::string force_unlock_reason(std::string_view reason);

// Deletes the lock object whoever holds it (one attempt), then appends a "force_unlocked" line
// with the reason unchanged (best effort). Errors: "File not found: {}" for an id that cannot
// name a key, "S3 error: {}" when the delete fails (no history line then).
std::expected<void, store::AppError> record_force_unlock(const session::Connection& connection,
                                                         const std::string& file_id,
                                                         const std::string& reason);

// record_force_unlock of a lock object that was read with this ETag: deleted only while it still
// carries it (plainly where the store does not implement conditional deletes, or no ETag was
// read). false: it was replaced since it was read and stays, and no history line is written.
std::expected<bool, store::AppError> release_lock_as_read(const session::Connection& connection,
                                                          const std::string& file_id,
                                                          const std::string& reason,
                                                          const std::string& etag);

} // namespace varnholt::workflow
