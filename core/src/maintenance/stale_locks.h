#pragma once
// Stale-lock clean-up: forced unlocks, with a history line each, of indefinite locks taken long
// ago and of timed locks whose expiry lies well in the past.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/errors.h"
#include "store/lock_records.h"
#include "util/time.h"

namespace varnholt::maintenance {

inline constexpr const char* kStaleLockReason = "auto-cleanup: stale lock";
// What cleanup_stale_locks takes for an argument the page leaves out.
inline constexpr std::int64_t kDefaultMaxIndefiniteAgeDays = 30;
inline constexpr std::int64_t kDefaultMaxExpiredGraceHours = 24;

// Indefinite: whole days since locked_at > max_indefinite_age_days. Timed: whole hours since
// expires_at > max_expired_grace_hours (never without expires_at). Ages truncate toward zero.
bool is_stale_lock(const store::LockFile& lock, util::UtcTime now,
                   std::int64_t max_indefinite_age_days, std::int64_t max_expired_grace_hours);

// Releases every stale lock as it was read (release_lock_as_read) and returns how many were
// released; one replaced since its read stays and is not counted. Objects that cannot be read,
// are not UTF-8 or not a lock record, whose key names no file id, or whose record names another
// file than their key, are skipped silently and stay. A failed release writes
// "auto-cleanup failed for {file_id}: {error}". Errors: "S3 error: {}" when the listing fails.
std::expected<std::uint32_t, store::AppError>
cleanup_stale_locks(const session::Connection& connection, std::int64_t max_indefinite_age_days,
                    std::int64_t max_expired_grace_hours);

} // namespace varnholt::maintenance
