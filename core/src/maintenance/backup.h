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
#include "util/time.h"

namespace varnholt::maintenance {

// Stored (sealed) blobs longer than this are not backed up.
inline constexpr std::uint64_t kBackupSizeCap = 209'715'200;
inline constexpr const char* kBackupManifestName = "manifest.json";
inline constexpr const char* kHistoryCopySuffix = ".history.jsonl";

// Where a run wrote its backup, and the names of the files written, in order.
struct BackupResult {
    std::filesystem::path folder;
    std::vector<std::string> written;
};

// "Varnholt backup 2026-12-16 0312": the name of a backup folder made at this instant (local
// time).
std::string backup_folder_name(util::UtcTime now);

// Writes the backup into a new folder inside backup_dir (backup_dir is made with its parents):
// backup_folder_name of the connection's clock, or that name with " (2)", " (3)", ... when it is
// taken, made exclusively, so no folder, file or link that is already there is ever used. Inside
// it nothing is followed: each folder is opened without following a link and each file created
// new, its temporary file and rename inside its folder. Its manifest.json is the opened manifest
// with exactly the entries that this run wrote. A file is skipped, with a diagnostic line, when
// its name or folder is unsafe, too long for the local file system, or (in the root) taken by
// manifest.json or a history copy, when its blob is missing, unreadable, over the cap, does not
// open or is not the entry's content, or when an earlier file of the run took its path. Errors:
// "IO error: {}" when backup_dir, the new folder, a folder directory, a file or manifest.json
// cannot be written (what was written stays, with a manifest.json of it); the manifest fetch's
// texts (then no new folder is made).
std::expected<BackupResult, store::AppError> backup_all(const session::Connection& connection,
                                                        const std::filesystem::path& backup_dir);

// ["a", "b\n"]: each text quoted, with \" \\ \t \n \r \0 and \u{hex} for other control and
// non-printable characters, so the list stays on one diagnostic line.
std::string debug_list(const std::vector<std::string>& texts);

} // namespace varnholt::maintenance
