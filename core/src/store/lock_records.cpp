/*
 * Converts lock records and lock-history entries between their structs and stored JSON. New
 * records are built with version 1 and the current time. Times are written as RFC 3339 with a Z
 * suffix. Each reader parses strictly and then pulls every field by its index into a fixed name
 * list, so the name lists below and the index arguments in the readers must stay in step. Enum
 * values are stored as the lower-case words that `lock_type_text` and `lock_action_text` give, and
 * an unknown word is an error, never a default.
 */
#include "store/lock_records.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "util/record_fields.h"
#include "util/try.h"

namespace varnholt::store {

namespace {

using util::Json;

template <typename T> using Result = std::expected<T, std::string>;

Result<LockType> lock_type_of(const Json& v) {
    auto s = VARNHOLT_TRY(util::json_string(v));
    if (s == "timed") {
        return LockType::Timed;
    }
    if (s == "indefinite") {
        return LockType::Indefinite;
    }
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `timed` or `indefinite`", s));
}

Result<LockAction> lock_action_of(const Json& v) {
    auto s = VARNHOLT_TRY(util::json_string(v));
    // Matching against `lock_action_text` means the reader and the writer share one spelling for
    // each action.
    for (LockAction a : {LockAction::Locked, LockAction::Unlocked, LockAction::ForceUnlocked}) {
        if (s == lock_action_text(a)) {
            return a;
        }
    }
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `locked`, `unlocked`, `force_unlocked`", s));
}

std::string stored_time(util::UtcTime t) {
    return util::format_rfc3339(t, util::TimeSuffix::Z);
}

// A reader's positional indexes (`f.text(0)` is file_id, `f.get(4, …)` is lock_type) refer to this
// order. Reordering either array shifts every field a reader pulls.
constexpr std::array<std::string_view, 6> kLockFields = {"file_id",    "locked_by", "locked_at",
                                                         "expires_at", "lock_type", "version"};
constexpr std::array<std::string_view, 7> kHistoryFields = {
    "file_id", "action", "by", "at", "lock_type", "expires_at", "reason"};

template <typename Build>
auto read_record(std::string_view text, std::string_view record,
                 std::span<const std::string_view> names, std::size_t required_count, Build build)
    -> std::expected<decltype(build(std::declval<util::RecordFields&>())), LockError> {
    // The member cap bounds how much a planted object can make the parser hold. A parse failure
    // becomes a LockError before any field is looked at.
    auto json = util::parse_json_strict(text, {}, kLockRecordMaxMembers);
    if (!json) {
        return std::unexpected(LockError{json.error()});
    }
    util::RecordFields f(*json, record, names, required_count);
    // `build` runs to the end even when a field fails. Only afterwards is the first recorded field
    // error checked, and then the half-built value is dropped.
    auto value = build(f);
    if (f.error()) {
        return std::unexpected(LockError{*f.error()});
    }
    return value;
}

} // namespace

std::string_view lock_type_text(LockType type) {
    return type == LockType::Timed ? "timed" : "indefinite";
}

std::string_view lock_type_display(LockType type) {
    return type == LockType::Timed ? "Timed" : "Indefinite";
}

std::string_view lock_action_text(LockAction action) {
    switch (action) {
    case LockAction::Locked:
        return "locked";
    case LockAction::Unlocked:
        return "unlocked";
    case LockAction::ForceUnlocked:
        return "force_unlocked";
    }
    // Reached only by a value outside the three enumerators, which gets an empty string.
    return {};
}

std::expected<LockFile, AppError> new_timed_lock(std::string file_id, std::string holder,
                                                 std::int64_t hours, util::UtcTime now) {
    // A duration from an old or hand-edited configuration can be anything; an expiry the
    // calendar cannot hold is refused rather than wrapped into a wrong time.
    std::int64_t seconds = 0;
    std::optional<util::UtcTime> expires;
    // The multiplication is checked before any calendar arithmetic: 2 hours gives 7200 seconds,
    // but hours above about 2.56e15 overflow int64. In that case `expires` stays empty and the
    // lock is refused.
    if (!__builtin_mul_overflow(hours, std::int64_t{3600}, &seconds)) {
        expires = util::add_seconds(now, seconds);
    }
    if (!expires) {
        return std::unexpected(AppError::other(kLockTtlRangeText));
    }
    return LockFile{std::move(file_id), std::move(holder), now, expires, LockType::Timed, 1};
}

LockFile new_indefinite_lock(std::string file_id, std::string holder, util::UtcTime now) {
    return LockFile{std::move(file_id), std::move(holder),    now,
                    std::nullopt,       LockType::Indefinite, 1};
}

bool lock_is_expired(const LockFile& lock, util::UtcTime now) {
    // A lock with no expiry, an indefinite one, is never expired.
    if (!lock.expires_at) {
        return false;
    }
    // A difference, not expiry + grace: a stored expiry near the end of the calendar must not
    // overflow (diff_nanos saturates, and such a lock simply stays held).
    constexpr std::int64_t kGraceNanos = kLockExpiryGraceSeconds * 1'000'000'000;
    // The comparison is strict, so a lock exactly the grace period past its expiry still counts as
    // held. One nanosecond later it is expired.
    return util::diff_nanos(now, *lock.expires_at) > kGraceNanos;
}

// A Locked entry copies the lock's own holder, time, type and expiry, so the history matches the
// record written.
LockHistoryEntry history_entry_for_lock(const LockFile& lock) {
    return LockHistoryEntry{lock.file_id,   LockAction::Locked, lock.locked_by, lock.locked_at,
                            lock.lock_type, lock.expires_at,    std::nullopt};
}

// An Unlocked entry carries no lock type, expiry or reason; those keys are then left out of its
// JSON.
LockHistoryEntry history_entry_now(std::string file_id, std::string user, util::UtcTime now) {
    return LockHistoryEntry{std::move(file_id), LockAction::Unlocked, std::move(user), now,
                            std::nullopt,       std::nullopt,         std::nullopt};
}

std::expected<std::string, LockError> lock_file_json(const LockFile& lock) {
    Json j = Json::object();
    j["file_id"] = lock.file_id;
    j["locked_by"] = lock.locked_by;
    j["locked_at"] = stored_time(lock.locked_at);
    // An indefinite lock writes an explicit null, so all six keys are always present.
    // `read_lock_file` asks for every one of them.
    j["expires_at"] = lock.expires_at ? Json(stored_time(*lock.expires_at)) : Json(nullptr);
    j["lock_type"] = lock_type_text(lock.lock_type);
    j["version"] = lock.version;
    try {
        // Serialising can throw; the exception text is returned as a LockError rather than
        // escaping to the caller.
        return util::json_pretty(j);
    } catch (const std::exception& e) {
        return std::unexpected(LockError{e.what()});
    }
}

util::Json history_entry_value(const LockHistoryEntry& entry) {
    Json j = Json::object();
    j["file_id"] = entry.file_id;
    j["action"] = lock_action_text(entry.action);
    j["by"] = entry.by;
    j["at"] = stored_time(entry.at);
    // Unlike the lock record, history entries leave absent optional fields out instead of writing
    // null.
    if (entry.lock_type) {
        j["lock_type"] = lock_type_text(*entry.lock_type);
    }
    if (entry.expires_at) {
        j["expires_at"] = stored_time(*entry.expires_at);
    }
    if (entry.reason) {
        j["reason"] = *entry.reason;
    }
    return j;
}

std::expected<std::string, LockError> history_entry_json(const LockHistoryEntry& entry) {
    try {
        // Compact output keeps one entry on one line, the unit `read_history_entry` reads from a
        // history object.
        return util::json_compact(history_entry_value(entry));
    } catch (const std::exception& e) {
        return std::unexpected(LockError{e.what()});
    }
}

// Every one of the six lock fields is required, expires_at included (it may be null).
std::expected<LockFile, LockError> read_lock_file(std::string_view bytes) {
    return read_record(
        bytes, "LockFile", kLockFields, kLockFields.size(), [](util::RecordFields& f) {
            return LockFile{
                f.text(0), f.text(1), f.time(2), f.optional_time(3), f.get(4, lock_type_of),
                f.u32(5)};
        });
}

std::expected<LockHistoryEntry, LockError> read_history_entry(std::string_view line) {
    // Only the first four history fields (file_id, action, by, at) are counted as required. The
    // getters for lock_type, expires_at and reason take an absent value.
    return read_record(line, "LockHistoryEntry", kHistoryFields, 4, [](util::RecordFields& f) {
        return LockHistoryEntry{
            f.text(0),         f.get(1, lock_action_of),        f.text(2),
            f.time(3),         f.get_optional(4, lock_type_of), f.optional_time(5),
            f.optional_text(6)};
    });
}

} // namespace varnholt::store
