#pragma once
// Workspace backup: a plain, decrypted copy of the whole workspace in a local directory — the
// opened manifest, every file under its name (one directory per folder) and every lock history.
// The bucket is only read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"
#include "util/json.h"

namespace varnholt::maintenance {

// Stored (sealed) blobs longer than this are not backed up.
inline constexpr std::uint64_t kBackupSizeCap = 209'715'200;
inline constexpr const char* kBackupManifestName = "manifest.json";
inline constexpr const char* kHistoryCopySuffix = ".history.jsonl";

// Writes the backup into backup_dir (created with its parents) and returns the names of the
// files written, in order. Every file is created new: nothing that is already in the folder
// (manifest.json, a file, a history copy, a link) is replaced. A file is skipped, with a
// diagnostic line, when its name or folder is unsafe, too long for the local file system, or (in
// the root) taken by manifest.json or a history copy, when its blob is missing, unreadable, over
// the cap, does not open or is not the entry's content, or when its path is taken. Errors:
// "IO error: {}" when the directory, manifest.json, a folder directory or a file cannot be
// written (what was written stays); the manifest fetch's texts.
std::expected<std::vector<std::string>, store::AppError>
backup_all(const session::Connection& connection, const std::filesystem::path& backup_dir);

// The command: prologue, then the above; the reply is the list as a JSON array.
std::expected<util::Json, std::string> backup_all(const session::AppState& state,
                                                  const std::string& backup_dir);

// ["a", "b\n"]: each text quoted, with \" \\ \t \n \r \0 and \u{hex} for other control and
// non-printable characters, so the list stays on one diagnostic line.
std::string debug_list(const std::vector<std::string>& texts);

} // namespace varnholt::maintenance
