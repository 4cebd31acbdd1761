#pragma once
// Has a working copy changed since check-out delivered it? The SHA-256 of the copy in the
// workspace directory is compared with the file's checksum record; a missing record counts as
// changed. Nothing is written anywhere.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"

namespace varnholt::workflow {

inline constexpr std::uint64_t kHashSizeCap = 104'857'600; // shown as 100 MB
inline constexpr std::size_t kHashChunkSize = 65'536;
inline constexpr const char* kFileGrewText = "File grew past maximum size of {} MB during hashing";

// What the size check sees for the opened file, given its size on disk; empty: the size itself.
using ReportedSize = std::function<std::uint64_t(std::uint64_t actual)>;

// The 64-character lowercase SHA-256 of the file, read in 64 KiB chunks. Refused before opening
// unless it is a regular file (a FIFO or device would block or have side effects). Errors:
// AppError Io ("Is a directory", "Not a regular file", the system's open/size/read text);
// AppError Other kFileTooLargeText (nothing read) or kFileGrewText (100 in both).
std::expected<std::string, store::AppError> hash_local_file(const std::filesystem::path& path,
                                                            const ReportedSize& reported_size = {});

// True when the working copy differs from its record or has no record; false when there is no
// working copy. Errors: "File not found: {}", the name texts of working_copy_path, the
// manifest's texts and those of hash_local_file.
std::expected<bool, store::AppError> check_file_modified(const session::Connection& connection,
                                                         const std::string& file_id);

// The ids, in the given order (repeats kept), whose working copy differs from its record or has
// none. Ids not in the manifest, with an unusable id or name, without a working copy, or whose
// copy cannot be hashed are left out. An empty list reads nothing. Errors: the manifest's texts.
std::expected<std::vector<std::string>, store::AppError>
check_modified_files(const session::Connection& connection,
                     const std::vector<std::string>& file_ids);

} // namespace varnholt::workflow
