/*
 * Exposes single-file, folder and dropped-path uploads as workspace commands. Each runs through
 * session::run_workspace_command, which supplies the Connection its lambda receives, and forwards
 * the command's arguments unchanged.
 */
#include "upload/upload_commands.h"

#include "upload/sources.h"
#include "upload/upload_file.h"

namespace varnholt::upload {

session::CommandResult upload_file_command(const session::AppState& state,
                                           const std::string& file_path,
                                           const std::string& folder) {
    // The single-file upload takes no event sink, so it sends none of the batch events.
    return session::run_workspace_command(
        state, [&](const session::Connection& c) { return upload_file(c, file_path, folder); });
}

session::CommandResult upload_folder_command(const session::AppState& state,
                                             const std::string& folder_path, bool recursive,
                                             const std::string& target_folder,
                                             session::EventSink& events) {
    // Taking the address of the sink reference always gives upload_folder a non-null pointer, so
    // folder uploads always emit their progress, outcome and finished events.
    return session::run_workspace_command(state, [&](const session::Connection& c) {
        return upload_folder(c, folder_path, recursive, target_folder, &events);
    });
}

session::CommandResult upload_files_batch_command(const session::AppState& state,
                                                  const std::vector<std::string>& file_paths,
                                                  const std::string& folder,
                                                  session::EventSink& events) {
    // Like the folder command, but the paths are expanded into files first, and the resulting list
    // goes to the batch.
    return session::run_workspace_command(state, [&](const session::Connection& c) {
        return upload_files_batch(c, file_paths, folder, &events);
    });
}

} // namespace varnholt::upload
