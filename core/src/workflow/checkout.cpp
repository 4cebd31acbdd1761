#include "workflow/checkout.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/try.h"
#include "workflow/blob_download.h"
#include "workflow/blob_repair.h"
#include "workflow/folders.h"
#include "workflow/history_log.h"
#include "workflow/lock_object.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

namespace {

using store::AppError;

// Any lock object, whoever's and whatever it holds, keeps the file: "File is already locked".
// Whether there is one must be known, so a failed read refuses with its storage text.
std::expected<void, AppError> refuse_if_locked(const session::Connection& connection,
                                               const std::string& file_id) {
    const LockObject held = read_lock_object(connection, file_id);
    if (held.state == LockState::ReadFailed) {
        return std::unexpected(*held.error);
    }
    if (held.state != LockState::Absent) {
        return std::unexpected(AppError::already_locked());
    }
    return {};
}

// The same-named file of another folder whose unmodified working copy has this digest (by its
// checksum record or its listed checksum): check-in leaves a working copy where it was, so one
// file's copy often sits where a namesake's would go.
std::optional<store::FileEntry> same_name_copy_owner(const session::Connection& connection,
                                                     const std::string& file_id,
                                                     const std::string& name,
                                                     const std::string& digest) {
    auto manifest = store::fetch_manifest(connection.workspace());
    if (!manifest) {
        return std::nullopt;
    }
    for (const auto& [other_id, other] : (*manifest)->files) {
        if (other_id != file_id && other.name == name &&
            (other.checksum_sha256 == digest ||
             read_checksum_record(connection, other_id) == digest)) {
            return other;
        }
    }
    return std::nullopt;
}

// Only an unmodified copy of this very file, or a file holding exactly the content about to be
// delivered, may be replaced: after a lock expired, or for a same-name file of another folder,
// whatever else sits there may be edits nobody checked in.
std::expected<void, AppError> ensure_replaceable(const session::Connection& connection,
                                                 const std::string& file_id,
                                                 const store::FileEntry& entry,
                                                 const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(
            store::IoError{std::error_code(errno, std::generic_category()).message()});
    }
    const auto refuse =
        [&](const std::optional<std::string>& digest) -> std::expected<void, AppError> {
        // Someone holds the lock (the user, perhaps, editing): that is the answer to give.
        VARNHOLT_TRY(refuse_if_locked(connection, file_id));
        if (digest) {
            if (auto other = same_name_copy_owner(connection, file_id, entry.name, *digest)) {
                return std::unexpected(AppError::other(
                    fmt::format(fmt::runtime(kOtherWorkingCopyText), path_text(path),
                                other->folder.empty() ? kRootFolderText : other->folder)));
            }
        }
        return std::unexpected(
            AppError::other(fmt::format(fmt::runtime(kUnsavedWorkingCopyText), path_text(path))));
    };
    if (!S_ISREG(st.st_mode)) {
        return refuse(std::nullopt);
    }
    // Not through a link: the lstat above judged the path itself.
    auto content = VARNHOLT_TRY(read_local_file(path, false));
    const std::string digest = store::sha256_hex(content);
    if (digest == entry.checksum_sha256 || digest == read_checksum_record(connection, file_id)) {
        return {};
    }
    return refuse(digest);
}

// The create-only write decides between users. Only a store that does not implement it (501, or
// the NotImplemented code) and was never seen to honour a condition gets the existence test, a
// plain write and a read-back in its place: after any other failure a plain write could replace a
// lock another user took meanwhile, and both would hold the file. On a connection whose conditions
// were honoured a 501 fails the check-out with the store's text. A refusal or a failure may also be
// this client's own earlier attempt, stored although its answer was lost; the lock's body, which
// carries its holder and the time of the claim, tells.
std::expected<void, AppError> claim_lock(const session::Connection& connection,
                                         const std::string& file_id, const std::string& body) {
    const store::S3Client& client = connection.client();
    const std::string key = store::lock_object_key(file_id);
    store::PutArgs create_only;
    create_only.key = key;
    create_only.body = &body;
    create_only.condition = store::Precondition::absent();
    auto created = store::put_object(client, create_only);
    if (created && created->answer == store::ConditionalAnswer::Done) {
        return {};
    }
    const auto present = [](const LockObject& read) {
        return read.state != LockState::Absent && read.state != LockState::ReadFailed;
    };
    if (!created || created->answer == store::ConditionalAnswer::Refused) {
        const LockObject stored = read_lock_object(connection, file_id);
        if (present(stored) && stored.body == body) {
            return {};
        }
        if (created || present(stored)) {
            return std::unexpected(AppError::already_locked());
        }
        // No lock is there, or none could be read: the write's failure is the answer.
        return std::unexpected(std::move(created.error()));
    }
    VARNHOLT_TRY(refuse_if_locked(connection, file_id));
    VARNHOLT_TRY(store::put_object(client, key, body, false));
    const LockObject back = read_lock_object(connection, file_id);
    if (back.state == LockState::Absent) {
        return std::unexpected(AppError(store::S3Error::not_found(key)));
    }
    if (back.error) {
        return std::unexpected(*back.error);
    }
    if (back.lock && back.lock->locked_by != connection.display_name()) {
        return std::unexpected(AppError::race_lost(back.lock->locked_by));
    }
    return {};
}

// Takes back a claim whose delivery failed: only while the lock object is still the one this
// check-out wrote (its body), since a lock written since is another member's.
std::expected<void, AppError> withdraw_claim(const session::Connection& connection,
                                             const std::string& file_id, const std::string& body) {
    const LockObject stored = read_lock_object(connection, file_id);
    if (stored.state == LockState::Absent) {
        return {};
    }
    if (stored.state == LockState::ReadFailed) {
        return std::unexpected(*stored.error);
    }
    if (stored.body != body) {
        return {};
    }
    auto removed = VARNHOLT_TRY(store::delete_object_as_read(
        connection.client(), store::lock_object_key(file_id), stored.etag));
    if (removed != store::ConditionalAnswer::Done) {
        return std::unexpected(AppError::other(kLockKeptChangingText));
    }
    return {};
}

std::expected<void, AppError> deliver(const session::Connection& connection,
                                      const std::string& file_id, const store::FileEntry& entry,
                                      const fs::path& path) {
    BlobDelivery delivery;
    delivery.folder = connection.workspace_dir();
    delivery.name = path.filename().native();
    bool from_kept = false;
    if (auto delivered = deliver_blob(connection, file_id, entry, delivery, &from_kept);
        !delivered) {
        return std::unexpected(std::move(delivered.error().error));
    }
    // Peers read only the file's own blob: the listed content goes back there.
    if (from_kept) {
        (void)restore_listed_blob(connection, file_id);
    }
    // The manifest's text, not a digest of what was written: check-in compares against the
    // version the manifest says was delivered.
    return write_checksum_record(connection, file_id, entry.checksum_sha256);
}

} // namespace

std::expected<std::string, AppError> checkout_file(const session::Connection& connection,
                                                   const std::string& file_id,
                                                   const std::optional<std::string>& lock_type) {
    const bool indefinite = lock_type && *lock_type == "indefinite";
    const store::FileEntry entry = VARNHOLT_TRY(fetch_file_entry(connection, file_id));

    // The name and the local state are judged before the lock is claimed, so a refusal leaves
    // neither a lock nor a history line behind.
    auto path = VARNHOLT_TRY(working_copy_path(connection, entry.name));
    VARNHOLT_TRY(ensure_replaceable(connection, file_id, entry, path));

    store::LockFile lock;
    if (indefinite) {
        lock = store::new_indefinite_lock(file_id, connection.display_name(),
                                          connection.workspace().clock());
    } else {
        lock = VARNHOLT_TRY(store::new_timed_lock(file_id, connection.display_name(),
                                                  connection.default_lock_hours(),
                                                  connection.workspace().clock()));
    }
    auto body = store::lock_file_json(lock);
    if (!body) {
        return std::unexpected(AppError::other(body.error().display()));
    }
    VARNHOLT_TRY(claim_lock(connection, file_id, *body));
    append_history(connection.client(), store::history_entry_for_lock(lock), HistoryEvent::Lock);

    if (auto delivered = deliver(connection, file_id, entry, path); !delivered) {
        if (auto removed = withdraw_claim(connection, file_id, *body); !removed) {
            util::diagf("WARNING: checkout failed AND lock cleanup failed for {}. Lock may need "
                        "manual removal. Cleanup error: {}",
                        file_id, removed.error().display());
        }
        return std::unexpected(std::move(delivered.error()));
    }
    return path_text(path);
}

} // namespace varnholt::workflow
