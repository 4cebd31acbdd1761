/*
 * Ends a lock without a check-in. cancel_checkout_file discards this machine's working copy and
 * checksum record, deletes the lock as it was read, and logs a cancel. record_force_unlock deletes
 * anyone's lock unconditionally. release_lock_as_read deletes it only while it keeps the ETag it
 * was read with. Both of these log a force_unlocked line with the given reason, and
 * force_unlock_reason produces the reason's stored form.
 */
#include "workflow/unlock.h"

#include <filesystem>
#include <system_error>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/s3_client.h"
#include "util/try.h"
#include "util/utf8.h"
#include "workflow/history_log.h"
#include "workflow/lock_object.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

using store::AppError;

std::expected<void, AppError> cancel_checkout_file(const session::Connection& connection,
                                                   const std::string& file_id) {
    // The checked id is discarded; this step only refuses an id that must not build a key or a
    // path.
    VARNHOLT_TRY(checked_file_id(file_id));
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    // A live lock of another user stops the cancel here, before the copy or record is touched. The
    // lock as read is kept so the later delete targets only that version.
    auto seen_lock = VARNHOLT_TRY(refuse_foreign_lock(connection, file_id));
    // Only a copy this machine delivered for this id is discarded: a file of the same name may
    // be another file's working copy or something the user put there.
    const auto found = manifest.files.find(file_id);
    // An id missing from the manifest has no name to build a path from, so nothing local is
    // removed for it.
    if (found != manifest.files.end() && read_checksum_record(connection, file_id)) {
        if (auto path = working_copy_path(connection, found->second.name)) {
            std::error_code ec;
            // A failed removal is ignored through ec, so the lock is still ended.
            fs::remove(*path, ec);
        }
    }
    // The record goes before the lock delete, so if that delete fails the copy and record are
    // already gone.
    remove_checksum_record(connection, file_id);
    VARNHOLT_TRY(delete_lock_as_read(connection, file_id, std::move(seen_lock)));
    // This is reached only after the delete succeeded; a failed delete returns through
    // VARNHOLT_TRY with no history line.
    append_history(connection.client(),
                   store::history_entry_now(file_id, connection.display_name(),
                                            connection.workspace().clock()),
                   HistoryEvent::CancelCheckout);
    return {};
}

std::string force_unlock_reason(std::string_view reason) {
    std::string kept;
    kept.reserve(reason.size());
    for (char ch : reason) {
        if (ch != '\n' && ch != '\r') {
            kept += ch;
        }
    }
    // The 200 limit counts characters rather than bytes. For example, a reason of "a\r\nb" is kept
    // as "ab".
    const std::string text = util::utf8_lossy(kept);
    return std::string(util::utf8_prefix_chars(text, 200));
}

namespace {

void append_force_unlock_line(const session::Connection& connection, const std::string& file_id,
                              const std::string& reason) {
    store::LockHistoryEntry entry;
    entry.file_id = file_id;
    entry.action = store::LockAction::ForceUnlocked;
    entry.by = connection.display_name();
    entry.at = connection.workspace().clock();
    entry.reason = reason;
    append_history(connection.client(), entry, HistoryEvent::ForceUnlock);
}

} // namespace

std::expected<void, AppError> record_force_unlock(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const std::string& reason) {
    VARNHOLT_TRY(checked_file_id(file_id));
    // One unconditional delete, whoever holds the lock; if it fails, the history line is skipped.
    VARNHOLT_TRY(store::delete_object(connection.client(), store::lock_object_key(file_id)));
    append_force_unlock_line(connection, file_id, reason);
    return {};
}

std::expected<bool, AppError> release_lock_as_read(const session::Connection& connection,
                                                   const std::string& file_id,
                                                   const std::string& reason,
                                                   const std::string& etag) {
    VARNHOLT_TRY(checked_file_id(file_id));
    auto deleted = VARNHOLT_TRY(
        store::delete_object_as_read(connection.client(), store::lock_object_key(file_id), etag));
    // Any other answer, including a plain delete where conditions are unsupported, counts as
    // released and is logged.
    if (deleted == store::ConditionalAnswer::Refused) {
        return false;
    }
    append_force_unlock_line(connection, file_id, reason);
    return true;
}

} // namespace varnholt::workflow
