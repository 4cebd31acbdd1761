#include "workflow/checkin.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/hex.h"
#include "util/try.h"
#include "workflow/blob_download.h"
#include "workflow/blob_repair.h"
#include "workflow/history.h"
#include "workflow/history_log.h"
#include "workflow/lock_object.h"
#include "workflow/object_keys.h"
#include "workflow/sealed_file.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

namespace {

using store::AppError;

// The refusal of a check-in over another member's live lock. Only where the history shows this
// member's own lock ending otherwise than by their own release (a forced unlock, or a lock that
// ran out and was swept) was a lock of theirs broken; a member who never checked the file out, or
// released it since, is told who holds it. A history that cannot be read tells nothing, and the
// plain text is true either way.
AppError lock_broken(const session::Connection& connection, std::string_view file_id,
                     const store::LockFile& holder) {
    bool held = false;
    std::optional<std::string> breaker;
    if (auto history = read_file_history(connection.client(), file_id)) {
        for (const store::LockHistoryEntry& e : *history) {
            const bool own = e.by == connection.display_name();
            if (own && (e.action == store::LockAction::Locked ||
                        e.action == store::LockAction::Unlocked)) {
                held = e.action == store::LockAction::Locked;
                breaker.reset();
            } else if (held && e.action == store::LockAction::ForceUnlocked) {
                breaker = e.by;
            }
        }
    }
    const std::string since = util::format_rfc3339(holder.locked_at);
    if (!held) {
        return AppError::locked_by_since(holder.locked_by, since);
    }
    if (breaker) {
        return AppError::other(
            fmt::format(fmt::runtime(kLockBrokenByText), *breaker, holder.locked_by, since));
    }
    return AppError::other(fmt::format(fmt::runtime(kLockTakenText), holder.locked_by, since));
}

// The refusal of a check-in whose lock another user holds now; file_id must outlive it.
ForeignLockRefusal lock_broken_refusal(const session::Connection& connection,
                                       std::string_view file_id) {
    return [&connection, file_id](const store::LockFile& holder) {
        return lock_broken(connection, file_id, holder);
    };
}

AppError superseded(const store::FileEntry& listed) {
    return AppError::other(
        fmt::format(fmt::runtime(kSupersededText), listed.uploaded_by, listed.version));
}

// The version a check-out started from, as its checksum record names it. A record that is not a
// digest (edited by hand, cut short) names none.
std::optional<std::string> base_digest(const std::optional<std::string>& record) {
    if (!record || record->size() != 64 ||
        !std::all_of(record->begin(), record->end(), [](char ch) {
            return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
        })) {
        return std::nullopt;
    }
    return record;
}

// Copies back of the listed blob tried before a check-in answers.
constexpr int kCopyBackTries = 3;

// A new version on its way in. Its blob waits under a staging key, so that until the commit the
// listed version's blob is untouched whatever becomes of the check-in. Inside the commit, with
// the manifest lock held, the staged blob is copied over the file's blob, the blob it replaces
// having been copied aside first; should the save not land, that one is copied back.
//
// Every copy names the source's ETag as read, and a source goes once its copy is settled: the
// staged blob before anything is decided, so that a copy into place arriving late finds nothing
// to copy; the kept one once the listed content is known to be in place, so that a copy back
// arriving late cannot overwrite a later version.
class StagedVersion {
  public:
    StagedVersion(const session::Connection& connection, const std::string& file_id)
        : m_connection(connection), m_blob(store::blob_object_key(file_id)),
          m_staged(store::staging_object_key(file_id, util::random_hex(8))),
          m_previous(store::kept_blob_key(m_staged)) {}

    const std::string& staged_key() const { return m_staged; }
    // A copy back that failed, or a save whose fate could not be learnt: the file's blob may
    // hold either version, and the previous one is kept where it is.
    bool unsettled() const { return m_unsettled; }
    // The new version is listed and its content in place.
    bool committed() const { return m_committed; }
    // The staged blob is gone (its copy into place was settled by a transaction that did not
    // commit): a later run of the change has nothing to put in place.
    bool spent() const { return m_staged_retired; }

    // Once the staged blob is stored: the ETag every copy of it names.
    std::expected<void, AppError> note_stored() {
        auto etag = VARNHOLT_TRY(store::head_object_etag(m_connection.client(), m_staged));
        if (!etag || etag->empty()) {
            return std::unexpected(AppError(store::S3Error::operation_failed(
                fmt::format("the staged blob {} carries no ETag", m_staged))));
        }
        m_staged_etag = std::move(*etag);
        return {};
    }

    std::expected<void, AppError> put_in_place(const store::LeasedWriter& writer) {
        const store::S3Client& client = m_connection.client();
        if (!m_previous_kept) {
            auto listed = VARNHOLT_TRY(store::head_object_etag(client, m_blob));
            if (listed) {
                auto kept = VARNHOLT_TRY(
                    writer.copy({m_blob, m_previous, store::Precondition::matches(*listed)}));
                std::string kept_etag = std::move(kept.etag);
                if (kept.answer != store::ConditionalAnswer::Done) {
                    // Replaced between the look and the copy: nothing of ours is in place yet.
                    return std::unexpected(AppError::other(store::kManifestLockHeldText));
                }
                m_previous_etag = kept_etag.empty() ? *listed : std::move(kept_etag);
                m_has_previous = true;
            }
            m_previous_kept = true;
        }
        m_in_place = true; // also when the copy fails: its answer may be what was lost
        auto placed = VARNHOLT_TRY(
            writer.copy({m_staged, m_blob, store::Precondition::matches(m_staged_etag)}));
        if (placed.answer != store::ConditionalAnswer::Done) {
            return std::unexpected(AppError(store::S3Error::operation_failed(
                fmt::format("the staged blob {} is gone", m_staged))));
        }
        return {};
    }

    // The staged blob goes before a copy back, so that a copy into place still on its way finds
    // no source. Where the store would not delete it, the copy back is made all the same (readers
    // get the listed content now) and the previous blob is kept, so that the repair of kept blobs
    // can put it back should such a copy land after all.
    void settle(const store::TransactionOutcome& outcome, const store::LeasedWriter& writer) {
        if (!m_in_place) {
            return;
        }
        retire_staged();
        if (outcome.saved()) {
            m_committed = true;
            return;
        }
        if (outcome.kind == store::TransactionOutcome::Kind::InDoubt) {
            m_save_in_doubt = true; // finish learns the outcome once no attempt can land
            return;
        }
        copy_back(writer);
        keep_previous_unless_retired();
    }

    // After a transaction that did not commit, under a lock of its own: the outcome of a save
    // in doubt is settled, and a copy back the lease left no time for is made, as long as the
    // listed entry is still the one the blob was kept for. A save in doubt is fenced first by
    // saving the manifest as fetched (which retires the version that save was conditioned on);
    // one that had landed shows as this check-in's own entry, and the check-in has committed
    // (its version in `version`).
    void finish(const std::string& file_id, const store::FileEntry& listed,
                const std::function<bool(const store::FileEntry&)>& ours, std::uint32_t& version) {
        retire_staged();
        if (!m_in_place || m_committed) {
            return;
        }
        const bool fence = m_save_in_doubt;
        auto done = store::run_manifest_transaction(
            m_connection.workspace(),
            [&](store::Manifest& manifest, const store::LeasedWriter& writer)
                -> std::expected<store::ManifestChange, AppError> {
                auto it = manifest.files.find(file_id);
                if (it != manifest.files.end() && ours(it->second)) {
                    m_committed = true;
                    version = it->second.version;
                    return store::ManifestChange::NothingToSave;
                }
                if (it == manifest.files.end() ||
                    it->second.checksum_sha256 != listed.checksum_sha256 ||
                    it->second.version != listed.version) {
                    m_in_place = false; // listed anew meanwhile: not this blob's to restore
                    return store::ManifestChange::NothingToSave;
                }
                if (fence) {
                    return store::ManifestChange::Save;
                }
                copy_back(writer);
                return store::ManifestChange::NothingToSave;
            },
            store::BusyWorkspace::Wait,
            [&](const store::TransactionOutcome& outcome, const store::LeasedWriter& writer) {
                if (fence && outcome.saved() && m_in_place && !m_committed) {
                    copy_back(writer);
                }
            });
        if (!done.saved() || (m_in_place && !m_committed)) {
            m_unsettled = true;
        }
        keep_previous_unless_retired();
    }

    // The staged blob is no longer needed either way (the working copy holds its content); the
    // previous one only once the file's blob is known to hold the listed content.
    void clean_up() {
        retire_staged();
        if (!m_staged_retired) {
            (void)store::delete_object(m_connection.client(), m_staged);
        }
        if (m_has_previous && !m_unsettled) {
            (void)store::delete_object(m_connection.client(), m_previous);
        }
    }

  private:
    void keep_previous_unless_retired() {
        if (!m_staged_retired) {
            m_unsettled = true;
        }
    }

    void retire_staged() {
        if (m_in_place && !m_staged_retired) {
            m_staged_retired = store::delete_object(m_connection.client(), m_staged).has_value();
        }
    }

    void copy_back(const store::LeasedWriter& writer) {
        if (!m_has_previous) {
            m_in_place = false; // the file had no blob before, and a reader finds none listed
            return;
        }
        for (int attempt = 1; attempt <= kCopyBackTries && writer.has_time(); ++attempt) {
            auto copied =
                writer.copy({m_previous, m_blob, store::Precondition::matches(m_previous_etag)});
            if (copied && copied->answer == store::ConditionalAnswer::Done) {
                m_in_place = false;
                return;
            }
            if (copied) {
                break; // the kept blob changed or went: nothing of it to copy
            }
        }
    }

    const session::Connection& m_connection;
    std::string m_blob;
    std::string m_staged;
    std::string m_previous;
    std::string m_staged_etag;
    std::string m_previous_etag;
    bool m_previous_kept = false;
    bool m_has_previous = false;
    bool m_in_place = false;
    bool m_staged_retired = false;
    bool m_committed = false;
    bool m_save_in_doubt = false;
    bool m_unsettled = false;
};

// Stages the file, then commits it as the next version of the listed one. Returns that version.
// With `reinstate`, the listed version already has this content (an earlier attempt committed
// it) but its blob does not: the content is put in place and nothing is saved.
std::expected<std::uint32_t, AppError> commit_version(const session::Connection& connection,
                                                      const std::string& file_id, SealedFile& file,
                                                      const std::optional<std::string>& base,
                                                      bool reinstate = false) {
    // A listed version that lives only in a blob an earlier check-in kept aside goes back in
    // place first: this one's copy aside must keep the listed content, not what it replaced.
    bool kept_before = reinstate;
    if (!reinstate) {
        auto kept = list_kept_blobs(connection, file_id);
        kept_before = !kept || !kept->empty();
        if (kept && !kept->empty()) {
            (void)restore_listed_blob(connection, file_id, *kept);
        }
    }
    StagedVersion staged(connection, file_id);
    if (auto stored = file.store(connection.client(), staged.staged_key()); !stored) {
        (void)store::delete_object(connection.client(), staged.staged_key());
        return std::unexpected(app_error(std::move(stored.error())));
    }
    if (auto noted = staged.note_stored(); !noted) {
        (void)store::delete_object(connection.client(), staged.staged_key());
        return std::unexpected(std::move(noted.error()));
    }
    const std::string& digest = file.checksum();
    // One stamp for every run of the change: an entry carrying it was written by this check-in.
    const util::UtcTime stamp = connection.workspace().clock();
    const auto ours = [&](const store::FileEntry& e) {
        return e.checksum_sha256 == digest && e.uploaded_by == connection.display_name() &&
               e.uploaded_at == stamp;
    };
    std::uint32_t version = 0;
    std::optional<store::FileEntry> listed; // as found before this check-in changed it
    const ForeignLockRefusal broken = lock_broken_refusal(connection, file_id);
    // The blob already waits under its staging key: giving up on a busy workspace at once would
    // make the user upload it again, so a busy workspace is waited out for a while.
    auto committed = store::run_manifest_transaction(
        connection.workspace(),
        [&](store::Manifest& manifest,
            const store::LeasedWriter& writer) -> std::expected<store::ManifestChange, AppError> {
            if (staged.unsettled() || staged.spent()) {
                return std::unexpected(AppError::other(store::kManifestLockHeldText));
            }
            auto it = manifest.files.find(file_id);
            if (it == manifest.files.end()) {
                return std::unexpected(file_not_found(file_id));
            }
            store::FileEntry& entry = it->second;
            if (ours(entry)) {
                // A save whose answer was lost landed before another client's save.
                version = entry.version;
                return store::ManifestChange::NothingToSave;
            }
            if (reinstate) {
                if (entry.checksum_sha256 != digest) {
                    return std::unexpected(superseded(entry));
                }
                VARNHOLT_TRY(staged.put_in_place(writer));
                version = entry.version;
                return store::ManifestChange::NothingToSave;
            }
            if (base && entry.checksum_sha256 != *base) {
                return std::unexpected(superseded(entry));
            }
            // The lock may have been broken while the file was uploaded.
            VARNHOLT_TRY(refuse_foreign_lock(connection, file_id, broken));
            listed = entry;
            VARNHOLT_TRY(staged.put_in_place(writer));
            entry.version += 1;
            entry.size = file.size();
            entry.checksum_sha256 = digest;
            entry.uploaded_by = connection.display_name();
            entry.uploaded_at = stamp;
            version = entry.version;
            return store::ManifestChange::Save;
        },
        store::BusyWorkspace::Wait,
        [&](const store::TransactionOutcome& outcome, const store::LeasedWriter& writer) {
            staged.settle(outcome, writer);
        });
    if (!committed.saved() && listed) {
        staged.finish(file_id, *listed, ours, version);
        if (staged.committed()) {
            util::diagf("Check-in of {} committed after all: {}", file_id,
                        committed.result().error().display());
            committed = store::TransactionOutcome{};
        }
    }
    staged.clean_up();
    if (!committed.saved()) {
        return std::unexpected(committed.result().error());
    }
    // Blobs kept by earlier check-ins of the file are out of date now that its blob holds the
    // listed content; a copy from one of them that is still on its way must find nothing. (This
    // check-in's own went with its clean-up: only where there were others is there more to do.)
    if (kept_before) {
        if (auto kept = list_kept_blobs(connection, file_id)) {
            discard_kept_blobs(connection, *kept);
        }
    }
    return version;
}

} // namespace

std::expected<void, AppError> checkin_file(const session::Connection& connection,
                                           const std::string& file_id,
                                           const std::optional<std::string>& file_path) {
    auto found = VARNHOLT_TRY(fetch_file_entry(connection, file_id));
    fs::path source;
    if (file_path) {
        source = *file_path;
    } else {
        source = VARNHOLT_TRY(working_copy_path(connection, found.name));
    }
    auto seen_lock = VARNHOLT_TRY(
        refuse_foreign_lock(connection, file_id, lock_broken_refusal(connection, file_id)));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        return std::unexpected(
            AppError::other(fmt::format(fmt::runtime(kWorkingCopyMissingText), path_text(source))));
    }
    // An unchanged file is not sealed at all: its blob's hash is taken only when it is stored.
    SealedFile::Options options;
    options.name_digest = false;
    options.sealed_hash_early = false;
    auto file = SealedFile::read(source, connection.key(), connection.client(), options);
    if (!file) {
        return std::unexpected(file.error().app_error());
    }
    const std::string digest = file->checksum();
    const auto record = read_checksum_record(connection, file_id);
    std::optional<std::uint32_t> committed;
    if (!record || *record != digest) {
        const auto base = base_digest(record);
        const bool overtaken = base && *base != found.checksum_sha256;
        // A check-in of this very content already listed, by this user, after the version the
        // record names: an earlier attempt that answered failure had committed it after all.
        const bool already = overtaken && found.checksum_sha256 == digest &&
                             found.uploaded_by == connection.display_name();
        if (overtaken && !already) {
            return std::unexpected(superseded(found));
        }
        if (already &&
            blob_holds(connection.client(), connection.key(), store::blob_object_key(file_id),
                       found.size, found.checksum_sha256)) {
            committed = found.version;
        } else if (already) {
            // Committed, but its blob never got the content (or lost it): the content is put in
            // place now, or success would leave the listed version unreadable.
            committed = VARNHOLT_TRY(commit_version(connection, file_id, *file, base, true));
        } else {
            committed = VARNHOLT_TRY(commit_version(connection, file_id, *file, base));
        }
        // The record now names what this user committed: should the lock delete below fail, a
        // retry finds the content unchanged and only releases the lock, and a later check-out
        // knows the working copy for a clean one even after others have committed since.
        if (auto noted = write_checksum_record(connection, file_id, digest); !noted) {
            util::diagf("Failed to update checksum record for {}: {}", file_id,
                        noted.error().display());
        }
    }
    // The upload and commit may take long enough for the lock to be broken and taken by another
    // user, who keeps it.
    ForeignLockRefusal taken;
    if (committed) {
        taken = [&](const store::LockFile& holder) {
            return AppError::other(fmt::format(fmt::runtime(kCheckedInLockTakenText), *committed,
                                               holder.locked_by,
                                               util::format_rfc3339(holder.locked_at)));
        };
    }
    VARNHOLT_TRY(delete_lock_as_read(connection, file_id, std::move(seen_lock), taken));
    append_history(connection.client(),
                   store::history_entry_now(file_id, connection.display_name(),
                                            connection.workspace().clock()),
                   HistoryEvent::Unlock);
    return {};
}

} // namespace varnholt::workflow
