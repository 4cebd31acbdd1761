/*
 * Adds one local file to the workspace as a new manifest entry and returns its id. The flow is:
 * validate the folder, read the source file, derive and check its name, then fetch the manifest.
 * If that manifest already holds the same content, the existing id is returned at once. Otherwise
 * a fresh id is minted, the encrypted blob is placed, and only then does a manifest transaction
 * record the entry. The transaction repeats the duplicate and name tests against the manifest it
 * holds. If that commit is refused, a blob this call stored itself is discarded.
 */
#include "upload/upload_file.h"

#include <optional>

#include "store/manifest_lock.h"
#include "store/names.h"
#include "upload/blob_store.h"
#include "upload/refused_commit.h"
#include "upload/source_file.h"
#include "util/time.h"
#include "util/try.h"
#include "workflow/folders.h"

namespace varnholt::upload {

namespace {

using store::AppError;
using store::Manifest;
using store::ManifestChange;

// Matches on content alone, so the returned id may belong to an entry with any name in any folder.
// The id is the first match in the map's iteration order.
std::optional<std::string> entry_with_checksum(const Manifest& m, const std::string& checksum) {
    for (const auto& [id, entry] : m.files) {
        if (entry.checksum_sha256 == checksum) {
            return id;
        }
    }
    return std::nullopt;
}

// Only the same name in the same folder clashes; the same name in another folder is allowed. An
// empty folder is reported with the root's display text.
std::expected<void, AppError> check_name_free(const Manifest& m, const std::string& name,
                                              const std::string& folder) {
    for (const auto& [id, entry] : m.files) {
        if (entry.name == name && entry.folder == folder) {
            return std::unexpected(AppError::upload_name_taken(
                name, folder.empty() ? workflow::kRootFolderText : folder));
        }
    }
    return {};
}

} // namespace

std::expected<std::string, AppError> upload_file(const session::Connection& connection,
                                                 const std::string& file_path,
                                                 const std::string& folder) {
    // The folder is checked before the file is read, so a bad target costs no I/O.
    VARNHOLT_TRY(store::validate_new_folder(folder));
    auto file = read_source_file(connection, file_path);
    if (!file) {
        if (file.error().kind == workflow::SourceFailure::Kind::TooLarge) {
            return std::unexpected(AppError::file_too_large(kMaxUploadMegabytes));
        }
        return std::unexpected(file.error().app_error());
    }
    const std::uint64_t size = file->size();

    const std::string name = upload_name(file_path);
    // The limit counts bytes, so a name made of multi-byte characters reaches it with fewer
    // characters.
    if (name.size() > kMaxNameBytes) {
        return std::unexpected(AppError::other("File name is too long (max 255 characters)"));
    }
    // Check-out, read-only copies and backups refuse such names, so a file stored under one
    // could never be taken out again.
    VARNHOLT_TRY(store::validate_new_file_name(name));

    const std::string checksum = file->checksum();
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    // This test runs against a snapshot taken without the lock. A hit stores nothing and takes no
    // lock; a miss is tested again at 115.
    if (auto existing = entry_with_checksum(manifest, checksum)) {
        return *existing;
    }
    VARNHOLT_TRY(check_name_free(manifest, name, folder));
    // The id is minted against the snapshot's ids, which is why the transaction checks for a
    // collision again.
    auto file_id = VARNHOLT_TRY(store::mint_file_id(file->name_digest(), checksum, manifest.files));

    // Storing inside the bucket's manifest lock would let a slow or retried put outlast the
    // lock, which other clients take over after 30 s; their commit would then be overwritten by
    // this one's save. So the blob goes first and the transaction only records it.
    auto placed = place_blob(connection.client(), connection.key(), file_id, *file);
    if (!placed) {
        return std::unexpected(workflow::app_error(std::move(placed.error())));
    }

    // The result is the minted id unless the transaction finds the content already recorded.
    std::string outcome = file_id;
    auto committed = store::run_manifest_transaction(
        connection.workspace(),
        [&](Manifest& fresh) -> std::expected<ManifestChange, AppError> {
            if (auto existing = entry_with_checksum(fresh, checksum)) {
                outcome = *existing; // someone recorded this content meanwhile; ours is unused
                return ManifestChange::NothingToSave;
            }
            VARNHOLT_TRY(check_name_free(fresh, name, folder));
            // Another client may have taken this id since the snapshot was read.
            if (fresh.files.contains(file_id)) {
                return std::unexpected(AppError::other(kIdCollisionText));
            }
            store::FileEntry entry;
            entry.name = name;
            entry.folder = folder;
            entry.size = size;
            entry.checksum_sha256 = checksum;
            entry.uploaded_by = connection.display_name();
            entry.uploaded_at = connection.workspace().clock();
            entry.version = 1;
            fresh.files.emplace(file_id, std::move(entry));
            return ManifestChange::Save;
        },
        store::BusyWorkspace::Wait);
    if (!committed.saved()) {
        // Only a blob this call stored itself is removed; any other placement leaves the object as
        // it was.
        if (*placed == BlobPlacement::Stored) {
            discard_blobs_of_refused_commit(connection.client(), committed,
                                            {store::blob_object_key(file_id)});
        }
        return std::unexpected(committed.result().error());
    }
    return outcome;
}

} // namespace varnholt::upload
