/*
 * Validates file ids before they reach object keys and looks ids up in the current manifest. An
 * unusable id and an absent entry give the same "File not found" error, so callers cannot tell
 * them apart.
 */
#include "workflow/object_keys.h"

#include <fmt/format.h>

#include "store/names.h"
#include "util/try.h"

namespace varnholt::workflow {

store::AppError file_not_found(std::string_view file_id) {
    return store::AppError::other(fmt::format("File not found: {}", file_id));
}

std::expected<std::string, store::AppError> checked_file_id(std::string_view file_id) {
    if (!store::validate_file_name(file_id)) {
        return std::unexpected(file_not_found(file_id));
    }
    return std::string(file_id);
}

std::expected<store::FileEntry, store::AppError>
fetch_file_entry(const session::Connection& connection, std::string_view file_id) {
    // An invalid id fails here, before the manifest is fetched.
    VARNHOLT_TRY(checked_file_id(file_id));
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    const auto found = manifest.files.find(std::string(file_id));
    if (found == manifest.files.end()) {
        return std::unexpected(file_not_found(file_id));
    }
    return std::move(found->second);
}

std::expected<void, store::AppError> check_content_checksum(std::string_view content_sha256_hex,
                                                            const store::FileEntry& entry) {
    // Exact string comparison, so any difference in case or surrounding whitespace counts as a
    // mismatch.
    if (content_sha256_hex != entry.checksum_sha256) {
        return std::unexpected(
            store::AppError::other(fmt::format(fmt::runtime(kChecksumMismatchText), entry.name)));
    }
    return {};
}

} // namespace varnholt::workflow
