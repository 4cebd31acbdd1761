/*
 * Builds batch upload lists from local paths and hands them to upload_batch. walk_folder lists
 * directories depth-first with its own stack and reports errors by error code rather than
 * exceptions. Its strict flag decides whether a listing or type failure ends the walk or only
 * drops that part. upload_folder walks strictly; upload_files_batch expands dropped paths with
 * non-strict walks, so only the batch itself can fail it.
 */
#include "upload/sources.h"

#include <filesystem>
#include <system_error>

#include "upload/batch.h"
#include "util/try.h"

namespace varnholt::upload {

namespace fs = std::filesystem;

namespace {

// Applies to files only; directories get their own dot check in the walk.
bool ignored_file_name(const std::string& name) {
    return name.starts_with('.') || name == "Thumbs.db" || name == "desktop.ini";
}

store::AppError io_error(const std::error_code& ec) {
    return store::AppError(store::IoError{ec.message()});
}

} // namespace

std::expected<std::vector<std::string>, store::AppError> walk_folder(const std::string& start,
                                                                     bool recursive, bool strict) {
    std::vector<std::string> files;
    // Subdirectories are pushed while a listing runs and popped after it, so a directory's files
    // come before any of its subdirectories, and of subdirectories found as a then b, b is walked
    // first.
    std::vector<fs::path> stack{fs::path(start)};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            if (strict) {
                return std::unexpected(io_error(ec));
            }
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            // Tested at the top of each turn: increment() reports a failed read here.
            if (ec) {
                // The break leaves ec set for the check after the loop, where a strict walk fails
                // and a non-strict one keeps the files it has gathered.
                break;
            }
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            // symlink_status does not follow links, so a link is neither a regular file nor a
            // directory here and falls through to being left out.
            const fs::file_status status = entry.symlink_status(type_ec);
            if (type_ec) {
                if (strict) {
                    return std::unexpected(io_error(type_ec));
                }
                continue;
            }
            const std::string name = entry.path().filename().string();
            if (fs::is_regular_file(status)) {
                if (!ignored_file_name(name)) {
                    files.push_back(entry.path().string());
                }
            } else if (fs::is_directory(status)) {
                // Only entries are tested here; the start directory goes on the stack directly, so
                // a dot-named start is still walked.
                if (recursive && !name.starts_with('.')) {
                    stack.push_back(entry.path());
                }
            }
            // Anything else (a symbolic link, whatever it points to; a socket, pipe or device)
            // is left out.
        }
        if (ec && strict) {
            return std::unexpected(io_error(ec));
        }
    }
    return files;
}

std::vector<std::string> expand_upload_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> list;
    for (const std::string& path : paths) {
        std::error_code ec;
        // fs::status follows symbolic links, so a dropped link to a directory is walked, unlike
        // links met inside walk_folder.
        const fs::file_status status = fs::status(fs::path(path), ec);
        if (!ec && fs::is_directory(status)) {
            // Non-strict: an unreadable part of the folder is left out instead of failing the
            // whole batch.
            auto found = walk_folder(path, true, false);
            if (found) {
                list.insert(list.end(), std::make_move_iterator(found->begin()),
                            std::make_move_iterator(found->end()));
            }
            continue;
        }
        // Paths that are not directories go to the batch unchanged, including ones whose status
        // failed, and the batch gives them their own outcome.
        list.push_back(path);
    }
    return list;
}

std::expected<std::vector<std::string>, store::AppError>
upload_folder(const session::Connection& connection, const std::string& folder_path, bool recursive,
              const std::string& target_folder, session::EventSink* events) {
    // A strict walk failure returns before upload_batch runs, so the batch sends no events at all.
    auto list = VARNHOLT_TRY(walk_folder(folder_path, recursive, true));
    return upload_batch(connection, list, target_folder, events);
}

std::expected<std::vector<std::string>, store::AppError>
upload_files_batch(const session::Connection& connection,
                   const std::vector<std::string>& file_paths, const std::string& folder,
                   session::EventSink* events) {
    return upload_batch(connection, expand_upload_paths(file_paths), folder, events);
}

} // namespace varnholt::upload
