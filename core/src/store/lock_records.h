#pragma once
// Lock records (.varnholt/locks/<file_id>.lock, two-space-indented JSON) and lock-history lines
// (.varnholt/lock-history/<file_id>.jsonl, one compact JSON object per line). Plain data and
// codecs only: no storage access, no sealing (they hold no file content).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/errors.h"
#include "util/json.h"
#include "util/time.h"

namespace varnholt::store {

enum class LockType { Timed, Indefinite };
enum class LockAction { Locked, Unlocked, ForceUnlocked };

// A timed lock stays held until this long after its expiry.
inline constexpr std::int64_t kLockExpiryGraceSeconds = 300;

// Shown when a lock duration cannot be turned into an expiry time.
inline constexpr const char* kLockTtlRangeText = "Lock TTL must be between 1 and 168 hours.";

// Field order is the stored member order.
struct LockFile {
    std::string file_id;
    std::string locked_by;
    util::UtcTime locked_at;
    std::optional<util::UtcTime> expires_at; // absent: never expires
    LockType lock_type = LockType::Timed;
    std::uint32_t version = 1;
    bool operator==(const LockFile&) const = default;
};

// Field order is the stored member order; absent optionals are left out when written.
struct LockHistoryEntry {
    std::string file_id;
    LockAction action = LockAction::Locked;
    std::string by;
    util::UtcTime at;
    std::optional<LockType> lock_type;
    std::optional<util::UtcTime> expires_at;
    std::optional<std::string> reason;
    bool operator==(const LockHistoryEntry&) const = default;
};

// "timed" / "indefinite" as stored; "Timed" / "Indefinite" as the listing shows them.
std::string_view lock_type_text(LockType type);
std::string_view lock_type_display(LockType type);
// "locked", "unlocked", "force_unlocked".
std::string_view lock_action_text(LockAction action);

// A timed lock from now for `hours` (zero or negative hours give a lock already past its expiry).
// Errors: AppError::Other kLockTtlRangeText when the expiry lies beyond the representable
// calendar (years 0001–9999) or hours × 3600 overflows.
std::expected<LockFile, AppError> new_timed_lock(std::string file_id, std::string holder,
                                                 std::int64_t hours,
                                                 util::UtcTime now = util::system_now());
LockFile new_indefinite_lock(std::string file_id, std::string holder,
                             util::UtcTime now = util::system_now());

// True exactly when the lock has an expiry and `now` is more than 300 seconds past it.
bool lock_is_expired(const LockFile& lock, util::UtcTime now = util::system_now());

// The "locked" line of a lock just taken: by/at from the holder and time, type and expiry copied.
LockHistoryEntry history_entry_for_lock(const LockFile& lock);
// An "unlocked" line for the user, at now.
LockHistoryEntry history_entry_now(std::string file_id, std::string user,
                                   util::UtcTime now = util::system_now());

// The stored body of a lock record (two-space indentation, "expires_at": null when absent, no
// line break at the end). Errors: LockError from the JSON writer.
std::expected<std::string, LockError> lock_file_json(const LockFile& lock);
// The JSON object of a history line (also what the history reply lists).
util::Json history_entry_value(const LockHistoryEntry& entry);
// The stored line, compact, without a line feed. Errors: LockError from the JSON writer.
std::expected<std::string, LockError> history_entry_json(const LockHistoryEntry& entry);

// A record holds six or seven fields: one with more members than this (in any object or array
// of it) is refused while it is read, whatever the bucket holds.
inline constexpr std::size_t kLockRecordMaxMembers = 64;

// Readers: one JSON object (or an array of the values in field order) filling the whole text.
// Unknown members are skipped, a repeated member, a wrong JSON type, an unknown enum text or a
// bad time is refused, and so is a record over kLockRecordMaxMembers; times with any offset are
// converted to UTC; null optionals are absent.
// Errors: LockError carrying the reader's text (e.g. "missing field `locked_by`").
std::expected<LockFile, LockError> read_lock_file(std::string_view bytes);
std::expected<LockHistoryEntry, LockError> read_history_entry(std::string_view line);

} // namespace varnholt::store
