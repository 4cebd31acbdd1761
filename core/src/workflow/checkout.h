#pragma once
// check-out: claim a file's lock object in the bucket (create-only, so of several users exactly
// one wins), record it in the lock history, and deliver the plain content as the working copy
// with its checksum record.
#include <expected>
#include <optional>
#include <string>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

// '{}': the working-copy path.
inline constexpr const char* kUnsavedWorkingCopyText =
    "The file at '{}' has changes that were never checked in. Move or rename it, then check out "
    "again.";
// The same path holds an unmodified copy of a file of the same name in another folder (working
// copies lie flat). '{}': the working-copy path, then that file's folder or kRootFolderText.
inline constexpr const char* kOtherWorkingCopyText =
    "The file at '{}' is the working copy of another file of that name, in {}. Move or rename it, "
    "then check out again.";

// lock_type exactly "indefinite" takes an indefinite lock, anything else a timed lock of the
// connection's default hours. Replies with the working-copy path. Refuses with "File not found:
// {}", kAlreadyLockedText, kRaceLostText, kUnsavedWorkingCopyText (before any lock is claimed,
// when a file at the working-copy path is neither an unmodified copy of this file by its
// checksum record nor the content of the version listed, and no lock is held) or
// kOtherWorkingCopyText in its place when that file is an unmodified copy of a same-named file
// of another folder, the name texts
// of working_copy_path, or the storage, sealing and I/O texts of the later steps, after which the
// lock it claimed is deleted again.
std::expected<std::string, store::AppError>
checkout_file(const session::Connection& connection, const std::string& file_id,
              const std::optional<std::string>& lock_type);

} // namespace varnholt::workflow
