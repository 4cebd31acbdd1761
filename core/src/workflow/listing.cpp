#include "workflow/listing.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "runtime/limited.h"
#include "runtime/pool.h"
#include "store/layout.h"
#include "store/lock_cache.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/time.h"
#include "util/try.h"
#include "util/utf8.h"
#include "workflow/lock_object.h"
#include "workflow/object_keys.h"

namespace varnholt::workflow {

namespace {

using LockTable = std::unordered_map<std::string, store::LockFile>;

constexpr std::size_t kMaxLockReads = 32;

std::string listing_time(util::UtcTime t) {
    return util::format_rfc3339(t, util::TimeSuffix::PlusZero);
}

// What an object read under the lock prefix is: a lock record, or none with its warning.
store::CachedLock judge_lock_object(const store::ListedObject& object, const store::Bytes& bytes) {
    if (!util::validate_utf8(bytes)) {
        return {object.etag, std::nullopt,
                fmt::format("Warning: non-UTF8 lock file at {}", object.key)};
    }
    auto lock = store::read_lock_file(bytes);
    if (!lock) {
        return {object.etag, std::nullopt,
                fmt::format("Warning: corrupted lock file at {}", object.key)};
    }
    return {object.etag, std::move(*lock), {}};
}

// Every listed object is read, whatever its key, and judged as soon as it arrives: only the
// records stay, never the bytes of all objects at once (each read is also capped at
// kSmallObjectMaxBytes, so at most 32 of those are in memory). An object listed with the ETag it
// had when this connection last read it is not read again: what it was comes from the cache,
// which afterwards holds exactly the listed objects. An object that is no lock record is
// remembered too, so junk costs one read per ETag and not one per listing; it still gives its
// warning every time. Objects whose read failed are not kept, so they are tried again next time.
// The table is keyed by the id written inside each record; of two records naming one file,
// either may count.
LockTable read_lock_table(const store::S3Client& client, store::LockRecordCache& cache,
                          const std::vector<store::ListedObject>& objects) {
    const store::LockRecordCache::Records known = cache.snapshot();
    store::LockRecordCache::Records kept;
    std::vector<const store::ListedObject*> to_read;
    for (const store::ListedObject& object : objects) {
        auto hit = known.find(object.key);
        if (!object.etag.empty() && hit != known.end() && hit->second.etag == object.etag) {
            if (!hit->second.warning.empty()) {
                util::diag(hit->second.warning);
            }
            kept.insert_or_assign(object.key, hit->second);
        } else {
            to_read.push_back(&object);
        }
    }

    std::mutex mutex;
    runtime::for_each_limited(
        to_read, kMaxLockReads, [&](const store::ListedObject* object, std::size_t) {
            auto bytes = store::get_object(client, object->key, store::kSmallObjectMaxBytes);
            if (!bytes) {
                return; // an unreadable lock reads as no lock
            }
            store::CachedLock judged = judge_lock_object(*object, *bytes);
            if (!judged.warning.empty()) {
                util::diag(judged.warning);
            }
            std::lock_guard guard(mutex);
            kept.insert_or_assign(object->key, std::move(judged));
        });

    LockTable table;
    for (const auto& [key, cached] : kept) {
        if (cached.lock) {
            table.insert_or_assign(cached.lock->file_id, *cached.lock);
        }
    }
    cache.replace(std::move(kept));
    return table;
}

// Deletes the lock object of every expired lock, all at once; results are ignored and the next
// listing tries again. The id inside a record is outside input, so one that is not a plain file
// name never forms a key.
void sweep_expired(const session::Connection& connection, const LockTable& table,
                   util::UtcTime now) {
    std::vector<std::string> ids;
    for (const auto& [id, lock] : table) {
        if (store::lock_is_expired(lock, now) && checked_file_id(id)) {
            ids.push_back(id);
        }
    }
    runtime::for_each_limited(ids, ids.size(), [&](const std::string& id, std::size_t) {
        // Another client may remove the lock and check the file out again at any moment: only an
        // object that still holds an expired lock, read here, goes, and one that cannot be read
        // stays.
        const LockObject current = read_lock_object(connection, id, 1);
        if (current.state == LockState::Expired) {
            (void)store::delete_object_as_read(connection.client(), store::lock_object_key(id),
                                               current.etag);
        }
    });
}

FileStatus row_status(const store::LockFile* lock, const std::string& user, util::UtcTime now) {
    using S = FileStatus;
    if (lock == nullptr) {
        return {S::Available{}};
    }
    if (store::lock_is_expired(*lock, now)) {
        return {S::LockedExpired{lock->locked_by, listing_time(lock->locked_at)}};
    }
    std::optional<std::string> expires;
    if (lock->expires_at) {
        expires = listing_time(*lock->expires_at);
    }
    std::string type(store::lock_type_display(lock->lock_type));
    if (lock->locked_by == user) {
        return {S::LockedByYou{listing_time(lock->locked_at), std::move(expires), std::move(type)}};
    }
    return {S::LockedByOther{lock->locked_by, listing_time(lock->locked_at), std::move(expires),
                             std::move(type)}};
}

} // namespace

std::expected<std::vector<FileInfo>, store::AppError>
list_file_rows(const session::Connection& connection) {
    const store::WorkspaceHandle ws = connection.workspace();
    const store::S3Client& client = connection.client();

    // Both run to completion even when one fails.
    std::optional<std::expected<store::SharedManifest, store::AppError>> manifest;
    std::optional<std::expected<std::vector<store::ListedObject>, store::S3Error>> listing;
    runtime::join([&] { manifest = store::fetch_manifest(ws); },
                  [&] { listing = store::list_object_keys(client, store::kLockPrefix); });
    if (!*manifest) {
        return std::unexpected(std::move(manifest->error()));
    }
    if (!*listing) {
        connection.lock_cache().clear();
        return std::unexpected(store::AppError(std::move(listing->error())));
    }

    const LockTable locks = read_lock_table(client, connection.lock_cache(), **listing);
    sweep_expired(connection, locks, ws.clock());

    const util::UtcTime now = ws.clock();
    std::vector<FileInfo> rows;
    const store::Manifest& current = ***manifest;
    rows.reserve(current.files.size());
    for (const auto& [id, entry] : current.files) {
        auto lock = locks.find(id);
        rows.push_back(FileInfo{id, entry.name, entry.folder, entry.size, entry.uploaded_by,
                                listing_time(entry.uploaded_at), entry.version,
                                row_status(lock == locks.end() ? nullptr : &lock->second,
                                           connection.display_name(), now)});
    }
    return rows;
}

} // namespace varnholt::workflow
