#include "maintenance/stale_locks.h"

#include <vector>

#include "maintenance/ages.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/try.h"
#include "util/utf8.h"
#include "workflow/unlock.h"

namespace varnholt::maintenance {

using store::AppError;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSecondsPerHour = 3'600;

} // namespace

bool is_stale_lock(const store::LockFile& lock, util::UtcTime now,
                   std::int64_t max_indefinite_age_days, std::int64_t max_expired_grace_hours) {
    if (lock.lock_type == store::LockType::Indefinite) {
        return whole_seconds_between(now, lock.locked_at) / kSecondsPerDay >
               max_indefinite_age_days;
    }
    if (!lock.expires_at) {
        return false;
    }
    return whole_seconds_between(now, *lock.expires_at) / kSecondsPerHour > max_expired_grace_hours;
}

std::expected<std::uint32_t, AppError> cleanup_stale_locks(const session::Connection& connection,
                                                           std::int64_t max_indefinite_age_days,
                                                           std::int64_t max_expired_grace_hours) {
    auto listed = VARNHOLT_TRY(store::list_object_keys(connection.client(), store::kLockPrefix));
    std::vector<std::string> keys;
    keys.reserve(listed.size());
    for (store::ListedObject& object : listed) {
        keys.push_back(std::move(object.key));
    }
    const util::UtcTime now = connection.workspace().clock();

    std::uint32_t released = 0;
    for (const std::string& key : keys) {
        auto bytes = store::get_object(connection.client(), key, store::kSmallObjectMaxBytes, 3);
        if (!bytes || !util::validate_utf8(*bytes)) {
            continue;
        }
        auto lock = store::read_lock_file(*bytes);
        if (!lock) {
            continue;
        }
        // The release deletes the object named after the id, so the id must be the key's own:
        // a record naming another file would release that file's live lock and leave this one.
        const std::optional<std::string> key_id = store::lock_key_file_id(key);
        if (!key_id || *key_id != lock->file_id) {
            continue;
        }
        if (!is_stale_lock(*lock, now, max_indefinite_age_days, max_expired_grace_hours)) {
            continue;
        }
        if (auto done = workflow::record_force_unlock(connection, *key_id, kStaleLockReason);
            !done) {
            util::diagf("auto-cleanup failed for {}: {}", *key_id, done.error().display());
            continue;
        }
        ++released;
    }
    return released;
}

} // namespace varnholt::maintenance
