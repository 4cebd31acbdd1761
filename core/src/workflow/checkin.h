#pragma once
// check-in: store the working copy (or the file the caller names) as the file's next version
// when it differs from what check-out delivered, then release the lock.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "session/state.h"
#include "store/errors.h"
#include "util/json.h"

namespace varnholt::workflow {

// '{}': the source path.
inline constexpr const char* kWorkingCopyMissingText =
    "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the lock "
    "without saving.";

// Once the new blob is stored, a busy manifest lock is waited out: the commit is tried again
// with doubling pauses until their sum would pass `budget`.
struct CommitRetry {
    std::chrono::milliseconds budget{20'000};
    std::chrono::milliseconds first_pause{250};
    std::chrono::milliseconds max_pause{2'000};
    // Empty: the pause function of the connection's storage timing, else this_thread::sleep_for.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Refuses with "File not found: {}", kLockedBySinceText (a live lock of another user), the name
// texts of working_copy_path, kWorkingCopyMissingText, "IO error: {}", "Crypto error: {}",
// "S3 error: {}", or the manifest lock's texts once its retries are spent. After the commit the
// checksum record holds the committed digest, and it is kept after the lock is released: a
// retry after a failed lock delete uploads nothing again, and check-out replaces a working copy
// that still holds what this user checked in.
std::expected<void, store::AppError> checkin_file(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const std::optional<std::string>& file_path,
                                                  const CommitRetry& retry = {});

// The command: prologue, then the above; replies null.
std::expected<util::Json, std::string> checkin_file(const session::AppState& state,
                                                    const std::string& file_id,
                                                    const std::optional<std::string>& file_path);

} // namespace varnholt::workflow
