#include "workflow/folders.h"

#include <set>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/try.h"
#include "util/utf8.h"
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
    return session::with_manifest_transaction(
        connection,
        [&](store::Manifest& manifest) -> std::expected<void, AppError> {
            const auto found = manifest.files.find(file_id);
            if (found == manifest.files.end()) {
                return std::unexpected(file_not_found(file_id));
            }
            const std::string& name = found->second.name;
            for (const auto& [id, entry] : manifest.files) {
                if (entry.name == name && entry.folder == new_folder) {
                    return std::unexpected(AppError::name_taken(
                        name, new_folder.empty() ? kRootFolderText : new_folder));
                }
            }
            found->second.folder = new_folder;
            return {};
        },
        store::BusyWorkspace::Wait);
}

namespace {

// The holder is only known from a lock that could be read: any other failure leaves it unknown,
// and a deletion cannot be undone.
std::expected<void, AppError> refuse_unless_deletable(const session::Connection& connection,
                                                      const std::string& file_id) {
    auto bytes = store::get_object(connection.client(), store::lock_object_key(file_id),
                                   store::kSmallObjectMaxBytes);
    if (!bytes) {
        if (bytes.error().kind == store::S3Error::Kind::NotFound) {
            return {};
        }
        return std::unexpected(std::move(bytes.error()));
    }
    if (!util::validate_utf8(*bytes)) {
        return {};
    }
    auto lock = store::read_lock_file(*bytes);
    if (!lock || lock->locked_by == connection.display_name() ||
        store::lock_is_expired(*lock, connection.workspace().clock())) {
        return {};
    }
    return std::unexpected(
        AppError::other(fmt::format(fmt::runtime(kBeingEditedText), lock->locked_by)));
}

} // namespace

std::expected<void, AppError> delete_file(const session::Connection& connection,
                                          const std::string& file_id) {
    VARNHOLT_TRY(checked_file_id(file_id));
    VARNHOLT_TRY(refuse_unless_deletable(connection, file_id));
    // One after the other; a failed delete is left for the next attempt to finish.
    for (const std::string& key : {store::blob_object_key(file_id), store::lock_object_key(file_id),
                                   store::history_object_key(file_id)}) {
        (void)store::delete_object(connection.client(), key);
    }
    return session::with_manifest_transaction(
        connection,
        [&](store::Manifest& manifest) -> std::expected<void, AppError> {
            store::remove_file_entry(manifest, file_id);
            return {};
        },
        store::BusyWorkspace::Wait);
}

} // namespace varnholt::workflow
