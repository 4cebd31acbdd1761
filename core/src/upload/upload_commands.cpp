#include "upload/upload_commands.h"

#include "app/state.h"
#include "upload/sources.h"
#include "upload/upload_file.h"

namespace varnholt::upload {

namespace {

template <typename T> app::CommandResult reply(std::expected<T, store::AppError> r) {
    if (!r) {
        return std::unexpected(r.error().display());
    }
    return util::Json(std::move(*r));
}

} // namespace

app::CommandResult upload_file_command(app::AppServices& services, const app::CommandArgs& args) {
    const std::string file_path = args.required_string("filePath");
    const std::string folder = args.optional_string("folder").value_or("");
    return reply(app::with_connection(services.state, [&](const app::Connection& c) {
        return upload_file(c, file_path, folder);
    }));
}

app::CommandResult upload_folder_command(app::AppServices& services, const app::CommandArgs& args) {
    const std::string folder_path = args.required_string("folderPath");
    const bool recursive = args.optional_bool("recursive").value_or(true);
    const std::string target = args.optional_string("targetFolder").value_or("");
    return reply(app::with_connection(services.state, [&](const app::Connection& c) {
        return upload_folder(c, folder_path, recursive, target, &services.events);
    }));
}

app::CommandResult upload_files_batch_command(app::AppServices& services,
                                              const app::CommandArgs& args) {
    const std::vector<std::string> paths = args.required_string_list("filePaths");
    const std::string folder = args.optional_string("folder").value_or("");
    return reply(app::with_connection(services.state, [&](const app::Connection& c) {
        return upload_files_batch(c, paths, folder, &services.events);
    }));
}

} // namespace varnholt::upload
