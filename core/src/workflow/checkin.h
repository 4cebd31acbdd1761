#pragma once
// check-in: store the working copy (or the file the caller names) as the file's next version
// when it differs from what check-out delivered, then release the lock.
#include <expected>
#include <optional>
#include <string>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// '{}': the source path.
inline constexpr const char* kWorkingCopyMissingText =
    "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the lock "
    "without saving.";

// The user's lock is gone and another user holds the file. '{}': who broke the lock (the last
// forced unlock in the file's history since the user's own check-out), the holder, the time of
// the holder's lock; the second text when the history names nobody.
inline constexpr const char* kLockBrokenByText =
    "Your lock was broken by {}; {} has had the file checked out since {}. Your changes were not "
    "checked in and are still in your working copy.";
inline constexpr const char* kLockTakenText =
    "Your lock was broken; {} has had the file checked out since {}. Your changes were not "
    "checked in and are still in your working copy.";
// Someone committed after the version this check-out started from. '{}': the uploader of the
// listed version, then its number.
inline constexpr const char* kSupersededText =
    "{} checked in version {} after your check-out; your changes were not checked in and are "
    "still in your working copy.";
// The new version is committed, but the lock was taken meanwhile and stays. '{}': the version,
// the holder, the time of the holder's lock.
inline constexpr const char* kCheckedInLockTakenText =
    "Version {} was checked in, but your lock was broken meanwhile: {} has had the file checked "
    "out since {}, and that lock was left in place.";

// Refuses with "File not found: {}", the name texts of working_copy_path, kWorkingCopyMissingText,
// "IO error: {}", "Crypto error: {}", "S3 error: {}" (also when the lock object cannot be read),
// kLockBrokenByText or kLockTakenText (a live lock of another user, read before anything is stored
// and again inside the commit, where the user's own lock was broken; kLockedBySinceText where the
// user held none), kSupersededText (the checksum record names a version older than the listed one),
// or the manifest lock's texts once the connection's busy wait is spent. Every refusal leaves the
// listed version's blob, the lock and the working copy as they were: the new content waits under
// .varnholt/staging/ until the commit, holding the bucket's manifest lock, copies it over the blob
// (keeping the one it replaces until the save is confirmed, and putting that back when the save did
// not land); staging objects are deleted afterwards, or left to orphaned-blob collection. After the
// commit the checksum record holds the committed digest, and it is kept after the lock is released:
// a retry after a failed lock delete uploads nothing again, and check-out replaces a working copy
// that still holds what this user checked in. The lock is released as it was read before the upload
// (delete_lock_as_read): one another user took meanwhile stays, and the check-in then refuses with
// kCheckedInLockTakenText although the new version is committed (kLockedBySinceText when there was
// nothing to commit).
std::expected<void, store::AppError> checkin_file(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const std::optional<std::string>& file_path);

} // namespace varnholt::workflow
