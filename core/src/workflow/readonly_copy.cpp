#include "workflow/readonly_copy.h"

#include <filesystem>
#include <system_error>

#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "workflow/command_reply.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

using store::AppError;

std::expected<std::string, AppError> download_copy_file(const app::Connection& connection,
                                                        const std::string& file_id) {
    auto entry = fetch_file_entry(connection, file_id);
    if (!entry) {
        return std::unexpected(std::move(entry.error()));
    }
    auto name = store::validate_file_name(entry->name);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    auto content = fetch_file_content(connection, file_id, *entry);
    if (!content) {
        return std::unexpected(std::move(content.error()));
    }
    const fs::path dir = connection.workspace_dir() / ".readonly";
    if (auto made = create_private_folder(dir); !made) {
        return std::unexpected(std::move(made.error()));
    }
    const fs::path target = dir / *name;
    if (auto written = write_file_atomically(target, *content); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return path_text(target);
}

std::expected<util::Json, std::string> download_copy_file(const app::AppState& state,
                                                          const std::string& file_id) {
    return run_workspace_command(
        state, [&](const app::Connection& c) { return download_copy_file(c, file_id); });
}

} // namespace varnholt::workflow
