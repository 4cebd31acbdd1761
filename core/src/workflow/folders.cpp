#include "workflow/folders.h"

#include <set>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/try.h"
#include "workflow/lock_object.h"
#include "workflow/object_keys.h"

namespace varnholt::workflow {

using store::AppError;

std::vector<std::string> folder_list(const store::Manifest& manifest) {
    // std::string orders by unsigned bytes, so a prefix sorts before its extensions.
    std::set<std::string> folders;
    for (const auto& [id, entry] : manifest.files) {
        if (!entry.folder.empty()) {
            folders.insert(entry.folder);
        }
    }
    return {folders.begin(), folders.end()};
}

std::expected<std::vector<std::string>, AppError>
list_folders(const session::Connection& connection) {
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    return folder_list(manifest);
}

std::expected<void, AppError> move_file(const session::Connection& connection,
                                        const std::string& file_id, const std::string& new_folder) {
    VARNHOLT_TRY(store::validate_new_folder(new_folder));
    return store::run_manifest_transaction(
               connection.workspace(),
               [&](store::Manifest& manifest) -> std::expected<store::ManifestChange, AppError> {
                   const auto found = manifest.files.find(file_id);
                   if (found == manifest.files.end()) {
                       return std::unexpected(file_not_found(file_id));
                   }
                   // Already there: the user's wish holds. It is also how a move finds itself done
                   // by a save of its own whose answer was lost, or by a run that was killed once
                   // its save had landed, and the file is never taken for its own namesake.
                   if (found->second.folder == new_folder) {
                       return store::ManifestChange::NothingToSave;
                   }
                   const std::string& name = found->second.name;
                   for (const auto& [id, entry] : manifest.files) {
                       if (entry.name == name && entry.folder == new_folder) {
                           return std::unexpected(AppError::name_taken(
                               name, new_folder.empty() ? kRootFolderText : new_folder));
                       }
                   }
                   found->second.folder = new_folder;
                   return store::ManifestChange::Save;
               },
               store::BusyWorkspace::Wait)
        .result();
}

namespace {

// How delete_file kept other users from checking the file out while it removed the entry.
struct DeleteGuard {
    enum class Kind {
        None,     // no lock object, and the store cannot create one create-only: nothing held
        Created,  // ours, where there was none
        Replaced, // ours, in place of the user's own, an expired or an unreadable lock
        Seen,     // the lock object as read, left in place: the store cannot replace it as read
    };
    Kind kind = Kind::None;
    std::string etag;      // Created, Replaced: ours as stored; Seen: the object's as read
    store::Bytes previous; // Replaced: what was there before
};

// The lock a deletion holds for the moment between its claim and its commit; one it leaves
// behind when it is killed there runs out by itself.
constexpr std::int64_t kDeleteLockHours = 1;
constexpr int kClaimRounds = 3;

std::expected<store::PutResult, store::S3Error>
put_lock(const store::S3Client& client, const std::string& key, const store::Bytes& body,
         store::Precondition condition, store::Fallback fallback = store::Fallback::Never) {
    store::PutArgs args;
    args.key = key;
    args.body = &body;
    args.condition = std::move(condition);
    args.fallback = fallback;
    return store::put_object(client, args);
}

// Claims the file's lock object for the deletion: created create-only, or put in place of a lock
// that does not keep the file, conditional on what was read, so that no check-out can start
// until the entry is gone. A write that failed may still have been stored, which its body tells.
// Refused, with nothing changed, by a lock that keeps the file (kBeingEditedText) and by a lock
// that cannot be read ("S3 error: {}"): the holder is only known from a lock that was read.
std::expected<DeleteGuard, AppError> claim_for_delete(const session::Connection& connection,
                                                      const std::string& file_id) {
    const store::S3Client& client = connection.client();
    const std::string key = store::lock_object_key(file_id);
    const auto lock = VARNHOLT_TRY(store::new_timed_lock(
        file_id, connection.display_name(), kDeleteLockHours, connection.workspace().clock()));
    auto ours_json = store::lock_file_json(lock);
    if (!ours_json) {
        return std::unexpected(AppError::other(ours_json.error().display()));
    }
    const store::Bytes ours = std::move(*ours_json);

    for (int round = 1; round <= kClaimRounds; ++round) {
        auto created = put_lock(client, key, ours, store::Precondition::absent());
        if (created && created->answer == store::ConditionalAnswer::Done) {
            return DeleteGuard{DeleteGuard::Kind::Created, std::move(created->etag), {}};
        }
        LockObject read = read_lock_object(connection, file_id);
        if (read.state == LockState::ReadFailed) {
            return std::unexpected(std::move(*read.error));
        }
        if (read.state == LockState::Absent) {
            if (!created) {
                return std::unexpected(std::move(created.error()));
            }
            if (created->answer == store::ConditionalAnswer::Unsupported) {
                return DeleteGuard{};
            }
            continue; // released since the refusal: claim it again
        }
        if (read.body == ours) {
            return DeleteGuard{DeleteGuard::Kind::Created, std::move(read.etag), {}};
        }
        if (read.state == LockState::Foreign) {
            return std::unexpected(
                AppError::other(fmt::format(fmt::runtime(kBeingEditedText), read.lock->locked_by)));
        }
        if ((created && created->answer == store::ConditionalAnswer::Unsupported) ||
            read.etag.empty()) {
            return DeleteGuard{DeleteGuard::Kind::Seen, std::move(read.etag), {}};
        }
        auto replaced = put_lock(client, key, ours, store::Precondition::matches(read.etag));
        if (!replaced) {
            const LockObject back = read_lock_object(connection, file_id);
            if (back.body == ours) {
                return DeleteGuard{DeleteGuard::Kind::Replaced, back.etag, std::move(read.body)};
            }
            return std::unexpected(std::move(replaced.error()));
        }
        switch (replaced->answer) {
        case store::ConditionalAnswer::Done:
            return DeleteGuard{DeleteGuard::Kind::Replaced, std::move(replaced->etag),
                               std::move(read.body)};
        case store::ConditionalAnswer::Unsupported:
            return DeleteGuard{DeleteGuard::Kind::Seen, std::move(read.etag), {}};
        case store::ConditionalAnswer::Refused:
            break; // changed since it was read: judge it again
        }
    }
    return std::unexpected(AppError(store::S3Error::operation_failed(kLockKeptChangingText)));
}

// After a refused commit: the lock object as it was before the claim, as far as it is still
// ours. Best effort: a lock left behind runs out by itself.
void undo_claim(const session::Connection& connection, const std::string& file_id,
                const DeleteGuard& guard) {
    const store::S3Client& client = connection.client();
    const std::string key = store::lock_object_key(file_id);
    if (guard.kind == DeleteGuard::Kind::Created) {
        (void)store::delete_object_as_read(client, key, guard.etag);
    } else if (guard.kind == DeleteGuard::Kind::Replaced) {
        (void)put_lock(client, key, guard.previous, store::Precondition::matches(guard.etag),
                       store::Fallback::PlainWhileUntrusted);
    }
}

} // namespace

std::expected<void, AppError> delete_file(const session::Connection& connection,
                                          const std::string& file_id) {
    VARNHOLT_TRY(checked_file_id(file_id));
    const DeleteGuard guard = VARNHOLT_TRY(claim_for_delete(connection, file_id));
    auto committed = session::with_manifest_transaction(
        connection,
        [&](store::Manifest& manifest) -> std::expected<void, AppError> {
            store::remove_file_entry(manifest, file_id);
            return {};
        },
        store::BusyWorkspace::Wait);
    if (!committed) {
        undo_claim(connection, file_id, guard);
        return committed;
    }
    // Only now that no entry names them: the blob first, so that a check-out which read the entry
    // before the commit fails on it and takes its lock away again. A failed delete leaves an
    // orphan for collection.
    const store::S3Client& client = connection.client();
    (void)store::delete_object(client, store::blob_object_key(file_id));
    if (guard.kind != DeleteGuard::Kind::None) {
        (void)store::delete_object_as_read(client, store::lock_object_key(file_id), guard.etag);
    }
    (void)store::delete_object(client, store::history_object_key(file_id));
    return {};
}

} // namespace varnholt::workflow
