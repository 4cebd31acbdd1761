#pragma once
// The commands upload_file, upload_folder and upload_files_batch. Each takes read access to the
// connection for its whole run and replies with the error's display text.
#include <string>
#include <vector>

#include "session/command_result.h"
#include "session/services.h"
#include "session/state.h"

namespace varnholt::upload {

// → the file id.
session::CommandResult upload_file_command(const session::AppState& state,
                                           const std::string& file_path, const std::string& folder);
// → list of file ids.
session::CommandResult upload_folder_command(const session::AppState& state,
                                             const std::string& folder_path, bool recursive,
                                             const std::string& target_folder,
                                             session::EventSink& events);
// → list of file ids.
session::CommandResult upload_files_batch_command(const session::AppState& state,
                                                  const std::vector<std::string>& file_paths,
                                                  const std::string& folder,
                                                  session::EventSink& events);

} // namespace varnholt::upload
