/*
 * Writes a read-only copy of one file for the user. It fetches the file's manifest entry, checks
 * its stored name, and passes both to deliver_blob, which places the file in the workspace's
 * read-only folder under that name.
 */
#include "workflow/readonly_copy.h"

#include <filesystem>
#include <system_error>

#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "util/try.h"
#include "workflow/blob_download.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

using store::AppError;

std::expected<std::string, AppError> download_copy_file(const session::Connection& connection,
                                                        const std::string& file_id) {
    auto entry = VARNHOLT_TRY(fetch_file_entry(connection, file_id));
    // The name comes from the shared manifest, so it is validated before it becomes part of a
    // local path.
    auto name = VARNHOLT_TRY(store::validate_file_name(entry.name));
    BlobDelivery delivery;
    delivery.folder = connection.workspace_dir();
    delivery.inner = kReadonlyFolder;
    delivery.name = name;
    if (auto delivered = deliver_blob(connection, file_id, entry, delivery); !delivered) {
        // Only the AppError of the delivery failure is passed on.
        return std::unexpected(std::move(delivered.error().error));
    }
    return path_text(delivery.target());
}

} // namespace varnholt::workflow
