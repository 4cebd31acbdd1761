#pragma once
// Turning local paths into the upload list of a batch: walking a folder, and expanding a list of
// dropped paths (files and folders mixed). Every file found goes flat into one target folder.
#include <expected>
#include <string>
#include <vector>

#include "session/services.h"
#include "session/state.h"
#include "store/errors.h"

namespace varnholt::upload {

// A walk's files in upload order: the regular files of a directory in listing order, then its
// subdirectories, the last found first, each with everything below it. Symbolic links met in
// the walk are never followed; files named ".*", "Thumbs.db" and "desktop.ini" are left out, and
// directories named ".*" are not entered. The starting directory is walked whatever its name.
// strict: the first listing or type failure fails the walk with AppError Io (the system's text);
// not strict: a directory that cannot be listed, the rest of a listing that breaks off, or an
// entry whose type cannot be told, is left out silently.
std::expected<std::vector<std::string>, store::AppError> walk_folder(const std::string& start,
                                                                     bool recursive, bool strict);

// The upload list of dropped paths, in the given order. Each path's status is looked up
// following symbolic links: a directory is walked (recursively, not strict) in its place;
// anything else, a path whose status cannot be looked up included, is queued as it is.
std::vector<std::string> expand_upload_paths(const std::vector<std::string>& paths);

// upload_folder: walks folder_path (strict) and runs the batch into target_folder.
std::expected<std::vector<std::string>, store::AppError>
upload_folder(const session::Connection& connection, const std::string& folder_path, bool recursive,
              const std::string& target_folder, session::EventSink* events);

// upload_files_batch: expands file_paths and runs the batch into folder.
std::expected<std::vector<std::string>, store::AppError>
upload_files_batch(const session::Connection& connection,
                   const std::vector<std::string>& file_paths, const std::string& folder,
                   session::EventSink* events);

} // namespace varnholt::upload
