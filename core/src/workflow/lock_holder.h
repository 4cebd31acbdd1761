#pragma once
// Who holds a file's lock, for the commands that end an edit: a former holder (after a forced
// unlock) must not remove the current holder's lock or commit over their work.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/errors.h"
#include "store/lock_records.h"

namespace varnholt::workflow {

// '{}': holder, then the lock's locked_at as stored (RFC 3339, "Z").
// The lock object was replaced every time between its read and its delete.
inline constexpr const char* kLockKeptChangingText =
    "lock object changed each time it was about to be deleted";

// The refusal for a live lock of another user; by default kLockedBySinceText.
using ForeignLockRefusal = std::function<store::AppError(const store::LockFile&)>;

// Reads the file's lock object once. A readable lock of another display name that has not
// expired by the connection's clock refuses with `refusal`; no lock, an unreadable or expired
// lock, or the user's own lets the caller go on, with what was read: nullopt when there is no
// lock object, else its ETag ("" when the store sent none or the read failed).
std::expected<std::optional<std::string>, store::AppError>
refuse_foreign_lock(const session::Connection& connection, std::string_view file_id,
                    const ForeignLockRefusal& refusal = {});

// Deletes the file's lock object as refuse_foreign_lock read it (`seen`): nothing when there was
// none, since one written since is another user's; else only while it still carries the ETag
// read, where the store honours conditional deletes (plainly where it does not). A lock replaced
// since is judged again: a live lock of another user stays and refuses with `refusal`; the
// user's own, an expired or an unreadable one is deleted as read in turn, at most 3 times.
// Errors: AppError S3 of the delete, or with kLockKeptChangingText once those rounds are spent.
std::expected<void, store::AppError> delete_lock_as_read(const session::Connection& connection,
                                                         std::string_view file_id,
                                                         std::optional<std::string> seen,
                                                         const ForeignLockRefusal& refusal = {});

} // namespace varnholt::workflow
