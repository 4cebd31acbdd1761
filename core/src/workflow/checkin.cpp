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
#include "workflow/checkin_protocol.h"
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

// What a commit's change does to the file's entry, as found in the fetched manifest, with the
// lock's writer for the content's own copies.
using EntryChange = std::function<std::expected<store::ManifestChange, AppError>(
    store::FileEntry&, const store::LeasedWriter&)>;

// An entry carrying this check-in's digest, name and stamp was written by this check-in.
struct OwnEntry {
    std::string digest;
    std::string by;
    util::UtcTime stamp;
    bool operator()(const store::FileEntry& e) const {
        return e.checksum_sha256 == digest && e.uploaded_by == by && e.uploaded_at == stamp;
    }
};

// The commit's transaction around `change`, its settling and its answer. `listed` is the entry
// the change replaced, where it got that far; `version` what the answer reports.
std::expected<std::uint32_t, AppError> run_commit(const session::Connection& connection,
                                                  const std::string& file_id, CheckinCommit& commit,
                                                  const EntryChange& change, const OwnEntry& ours,
                                                  const std::optional<store::FileEntry>& listed,
                                                  std::uint32_t& version) {
    std::optional<AppError> refusal; // the last transaction's own answer, when not saved
    // The blob already waits under its staging key: giving up on a busy workspace at once would
    // make the user upload it again, so a busy workspace is waited out for a while.
    const auto started = std::chrono::steady_clock::now();
    auto outcome = store::run_manifest_transaction(
        connection.workspace(),
        [&](store::Manifest& manifest,
            const store::LeasedWriter& writer) -> std::expected<store::ManifestChange, AppError> {
            if (commit.state() != ContentState::Staged &&
                commit.state() != ContentState::PreviousKept &&
                commit.state() != ContentState::Placing) {
                // An earlier transaction's run of this change was settled: its answer stands.
                return std::unexpected(
                    refusal.value_or(AppError::other(store::kManifestLockHeldText)));
            }
            auto it = manifest.files.find(file_id);
            if (it == manifest.files.end()) {
                return std::unexpected(file_not_found(file_id));
            }
            return change(it->second, writer);
        },
        store::BusyWorkspace::Wait,
        [&](const store::TransactionOutcome& saved, const store::LeasedWriter& writer) {
            refusal = saved.error;
            commit.settle_save(saved, writer);
        });
    refusal = outcome.error;
    if (listed) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        commit.settle_later(*listed, ours, version,
                            connection.workspace().timing.busy_wait.budget - spent);
    }
    commit.clean_up();
    util::diagf("Check-in of {} ended {}", file_id, content_state_name(commit.state()));
    return checkin_answer(commit.state(), version, refusal);
}

// The listed version already has this content (an earlier attempt committed it) but its blob
// does not: the content is staged and put in place under the manifest lock, and nothing is saved.
std::expected<std::uint32_t, AppError> reinstate_version(const session::Connection& connection,
                                                         const std::string& file_id,
                                                         SealedFile& file) {
    CheckinCommit commit(connection, file_id);
    VARNHOLT_TRY(commit.stage(file));
    const OwnEntry ours{file.checksum(), connection.display_name(), connection.workspace().clock()};
    std::uint32_t version = 0;
    return run_commit(
        connection, file_id, commit,
        [&](store::FileEntry& entry,
            const store::LeasedWriter& writer) -> std::expected<store::ManifestChange, AppError> {
            if (entry.checksum_sha256 != file.checksum()) {
                return std::unexpected(superseded(entry));
            }
            VARNHOLT_TRY(commit.keep_previous(writer));
            VARNHOLT_TRY(commit.place(writer));
            version = entry.version;
            return store::ManifestChange::NothingToSave;
        },
        ours, std::nullopt, version);
}

// Stages the file, then commits it as the next version of the listed one, through the states of
// CheckinCommit. Returns that version.
std::expected<std::uint32_t, AppError> commit_version(const session::Connection& connection,
                                                      const std::string& file_id, SealedFile& file,
                                                      const std::optional<std::string>& base) {
    // A listed version that lives only in an object an earlier check-in left under staging/ goes
    // back in place first: this one's copy aside must keep the listed content, not what it
    // replaced.
    auto left = list_kept_blobs(connection, file_id);
    const bool left_before = !left || !left->empty();
    if (left && !left->empty()) {
        (void)restore_listed_blob(connection, file_id, *left);
    }
    CheckinCommit commit(connection, file_id);
    VARNHOLT_TRY(commit.stage(file));
    const std::string& digest = file.checksum();
    // One stamp for every run of the change.
    const OwnEntry ours{digest, connection.display_name(), connection.workspace().clock()};
    std::uint32_t version = 0;
    std::optional<store::FileEntry> listed; // as found before this check-in changed it
    const ForeignLockRefusal broken = lock_broken_refusal(connection, file_id);
    auto answer = run_commit(
        connection, file_id, commit,
        [&](store::FileEntry& entry,
            const store::LeasedWriter& writer) -> std::expected<store::ManifestChange, AppError> {
            if (ours(entry)) {
                // A save whose answer was lost landed before another client's: only the content
                // may still need its place.
                VARNHOLT_TRY(commit.keep_previous(writer));
                VARNHOLT_TRY(commit.place(writer));
                version = entry.version;
                return store::ManifestChange::NothingToSave;
            }
            if (base && entry.checksum_sha256 != *base) {
                return std::unexpected(superseded(entry));
            }
            // The lock may have been broken while the file was uploaded.
            VARNHOLT_TRY(refuse_foreign_lock(connection, file_id, broken));
            listed = entry;
            VARNHOLT_TRY(commit.keep_previous(writer));
            VARNHOLT_TRY(commit.place(writer));
            entry.version += 1;
            entry.size = file.size();
            entry.checksum_sha256 = digest;
            entry.uploaded_by = connection.display_name();
            entry.uploaded_at = ours.stamp;
            version = entry.version;
            return store::ManifestChange::Save;
        },
        ours, listed, version);
    // Objects left by earlier check-ins of the file are out of date now that its blob holds the
    // listed content; a copy from one of them that is still on its way must find nothing. (This
    // check-in's own went with its clean-up: only where there were others is there more to do.)
    if (answer && left_before) {
        if (auto again = list_kept_blobs(connection, file_id)) {
            discard_kept_blobs(connection, *again);
        }
    }
    return answer;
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
            // An earlier attempt's staged object that the store would not delete may still be
            // copied over the blob: the lock stays until no such copy can land.
            auto left = list_kept_blobs(connection, file_id);
            if (!left || !restore_listed_blob(connection, file_id, *left)) {
                return std::unexpected(AppError::other(
                    fmt::format(fmt::runtime(kCheckedInCopyPendingText), found.version)));
            }
        } else if (already) {
            // Committed, but its blob never got the content (or lost it): the content is put in
            // place now, or success would leave the listed version unreadable.
            committed = VARNHOLT_TRY(reinstate_version(connection, file_id, *file));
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
    if (auto released = delete_lock_as_read(connection, file_id, std::move(seen_lock), taken);
        !released) {
        // Committed all the same: a bare storage error would read as if nothing was saved.
        if (committed && released.error().kind() == AppError::Kind::S3) {
            return std::unexpected(AppError::other(fmt::format(
                fmt::runtime(kCheckedInLockKeptText), *committed, released.error().display())));
        }
        return std::unexpected(std::move(released.error()));
    }
    append_history(connection.client(),
                   store::history_entry_now(file_id, connection.display_name(),
                                            connection.workspace().clock()),
                   HistoryEvent::Unlock);
    return {};
}

} // namespace varnholt::workflow
