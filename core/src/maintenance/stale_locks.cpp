#include "maintenance/stale_locks.h"

#include <vector>

#include "maintenance/ages.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/try.h"
#include "workflow/lock_object.h"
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
        // The release deletes the object named after the id, so only a key that names an id is
        // read, and the id must be its record's own: a record naming another file would release
        // that file's live lock and leave this one.
        const std::optional<std::string> key_id = store::lock_key_file_id(key);
        if (!key_id) {
            continue;
        }
        const workflow::LockObject read = workflow::read_lock_object(connection, *key_id, 3);
        if (!read.lock || read.lock->file_id != *key_id) {
            continue; // none, unreadable, or a read that failed: nothing is known to be stale
        }
        if (!is_stale_lock(*read.lock, now, max_indefinite_age_days, max_expired_grace_hours)) {
            continue;
        }
        // A lock taken again since it was read here is the new holder's, and stays.
        auto done =
            workflow::release_lock_as_read(connection, *key_id, kStaleLockReason, read.etag);
        if (!done) {
            util::diagf("auto-cleanup failed for {}: {}", *key_id, done.error().display());
            continue;
        }
        released += *done ? 1 : 0;
    }
    return released;
}

} // namespace varnholt::maintenance
