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

// Refuses with "File not found: {}", kLockedBySinceText (a live lock of another user), the name
// texts of working_copy_path, kWorkingCopyMissingText, "IO error: {}", "Crypto error: {}",
// "S3 error: {}", or the manifest lock's texts once the connection's busy wait is spent (the
// blob is stored by then, so the commit waits out a busy workspace). After the commit the
// checksum record holds the committed digest, and it is kept after the lock is released: a
// retry after a failed lock delete uploads nothing again, and check-out replaces a working copy
// that still holds what this user checked in. The lock is released as it was read before the
// upload (delete_lock_as_read): one another user took meanwhile stays, and the check-in then
// refuses with kLockedBySinceText although the new version is committed.
std::expected<void, store::AppError> checkin_file(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const std::optional<std::string>& file_path);

} // namespace varnholt::workflow
