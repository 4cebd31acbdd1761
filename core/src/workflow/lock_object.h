#pragma once
// A file's lock object (.varnholt/locks/<id>.lock) as one read found it. Every command that looks
// at a lock object reads it here, so that all of them tell the same states apart: a read that
// failed says nothing about the lock and is never taken for "no lock", and a lock object is
// deleted only while it is still the one that was read (a former holder, after a forced unlock,
// must not remove the current holder's lock or commit over their work).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/bytes.h"
#include "store/errors.h"
#include "store/lock_records.h"

namespace varnholt::workflow {

enum class LockState {
    Absent,     // no object under the key
    Own,        // a lock of the connection's display name, not expired
    Foreign,    // a lock of another display name, not expired
    Expired,    // anyone's lock, past its expiry and grace by the connection's clock
    Unreadable, // bytes that are not UTF-8 or not a lock record
    ReadFailed, // the read failed: nothing is known of the object
};

struct LockObject {
    LockState state = LockState::Absent;
    std::string etag;                     // of the answer that delivered `body` ("" when none)
    store::Bytes body;                    // as read (empty for Absent and ReadFailed)
    std::optional<store::LockFile> lock;  // Own, Foreign, Expired
    std::optional<store::AppError> error; // ReadFailed: "S3 error: {}"; Unreadable: the reader's
};

// One read of the file's lock object (get_object's attempts: 0 for the program's). The id is
// used as given: callers check it first.
LockObject read_lock_object(const session::Connection& connection, std::string_view file_id,
                            std::uint32_t max_attempts = 0);

// The lock object was replaced every time between its read and its delete.
inline constexpr const char* kLockKeptChangingText =
    "lock object changed each time it was about to be deleted";

// The refusal for a live lock of another member; by default kLockedBySinceText.
using ForeignLockRefusal = std::function<store::AppError(const store::LockFile&)>;

// Reads the file's lock object and refuses with `refusal` when another member holds it, and with
// the storage error when it cannot be read; otherwise gives what was read (no lock, the member's
// own, an expired or an unreadable one), for delete_lock_as_read.
std::expected<LockObject, store::AppError>
refuse_foreign_lock(const session::Connection& connection, std::string_view file_id,
                    const ForeignLockRefusal& refusal = {});

// Deletes the file's lock object as refuse_foreign_lock read it (`seen`): nothing when there was
// none, since one written since is another member's; else only while it still carries the ETag
// read (plainly where the store does not implement conditional deletes). A lock replaced since is
// read and judged again, as by refuse_foreign_lock, at most 3 times. Errors: refuse_foreign_lock's,
// AppError S3 of the delete, or with kLockKeptChangingText once those rounds are spent.
std::expected<void, store::AppError> delete_lock_as_read(const session::Connection& connection,
                                                         std::string_view file_id, LockObject seen,
                                                         const ForeignLockRefusal& refusal = {});

} // namespace varnholt::workflow
