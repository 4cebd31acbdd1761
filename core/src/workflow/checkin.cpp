#include "workflow/checkin.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/try.h"
#include "workflow/history_log.h"
#include "workflow/lock_holder.h"
#include "workflow/object_keys.h"
#include "workflow/sealed_file.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

namespace {

using store::AppError;

// The blob already holds the new bytes: giving up on a busy workspace here would leave it under
// the old manifest row, so a busy workspace is waited out for a while.
std::expected<void, AppError> commit_version(const session::Connection& connection,
                                             const std::string& file_id, std::uint64_t size,
                                             const std::string& digest) {
    return session::with_manifest_transaction(
        connection,
        [&](store::Manifest& manifest) -> std::expected<void, AppError> {
            auto it = manifest.files.find(file_id);
            if (it == manifest.files.end()) {
                return std::unexpected(file_not_found(file_id));
            }
            store::FileEntry& entry = it->second;
            entry.version += 1;
            entry.size = size;
            entry.checksum_sha256 = digest;
            entry.uploaded_by = connection.display_name();
            entry.uploaded_at = connection.workspace().clock();
            return {};
        },
        store::BusyWorkspace::Wait);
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
    auto seen_lock = VARNHOLT_TRY(refuse_foreign_lock(connection, file_id));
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
    if (!record || *record != digest) {
        if (auto stored = file->store(connection.client(), store::blob_object_key(file_id));
            !stored) {
            return std::unexpected(app_error(std::move(stored.error())));
        }
        VARNHOLT_TRY(commit_version(connection, file_id, file->size(), digest));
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
    VARNHOLT_TRY(delete_lock_as_read(connection, file_id, std::move(seen_lock)));
    append_history(connection.client(),
                   store::history_entry_now(file_id, connection.display_name(),
                                            connection.workspace().clock()),
                   HistoryEvent::Unlock);
    return {};
}

} // namespace varnholt::workflow
