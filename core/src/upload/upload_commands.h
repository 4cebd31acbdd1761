#pragma once
// The command bodies of upload_file, upload_folder and upload_files_batch, as the command table
// registers them. Each takes read access to the connection for its whole run and replies with
// the error's display text.
#include "app/app_services.h"
#include "app/command_args.h"
#include "app/router.h"

namespace varnholt::upload {

// filePath, folder? → the file id.
app::CommandResult upload_file_command(app::AppServices& services, const app::CommandArgs& args);
// folderPath, recursive? (default true), targetFolder? → list of file ids.
app::CommandResult upload_folder_command(app::AppServices& services, const app::CommandArgs& args);
// filePaths, folder? → list of file ids.
app::CommandResult upload_files_batch_command(app::AppServices& services,
                                              const app::CommandArgs& args);

} // namespace varnholt::upload
