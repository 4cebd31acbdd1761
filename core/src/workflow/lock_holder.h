#pragma once
// Who holds a file's lock, for the commands that end an edit: a former holder (after a forced
// unlock) must not remove the current holder's lock or commit over their work.
#include <expected>
#include <string_view>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// '{}': holder, then the lock's locked_at as stored (RFC 3339, "Z").
inline constexpr const char* kLockedBySinceText = "File is locked by {} since {}";

// Reads the file's lock object once. A readable lock of another display name that has not
// expired by the connection's clock refuses with kLockedBySinceText; no lock, an unreadable or
// expired lock, or the user's own lets the caller go on.
std::expected<void, store::AppError> refuse_foreign_lock(const session::Connection& connection,
                                                         std::string_view file_id);

} // namespace varnholt::workflow
