#pragma once
// The local working area: working copies directly in the workspace directory, one checksum
// record per file in .checksums/<file_id>.sha256 (the manifest's checksum of the version
// check-out delivered, or the digest of what check-in committed, kept until cancel), and
// whole-file replacement through a temporary file.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "session/state.h"
#include "store/bytes.h"
#include "store/errors.h"
#include "util/files.h"

namespace varnholt::workflow {

// What the program writes locally from the workspace is decrypted content: files readable by
// their owner only, in folders only the owner can enter.
inline constexpr mode_t kPrivateFileMode = 0600;

// Replaces the target whole through util::replace_file (".<name>.tmp" when that name is free and
// fits in 255 bytes, else a unique name that fits; never opened through a symbolic link or over
// an existing file), with mode kPrivateFileMode from its creation. Creates no directories. On
// failure the target is unchanged, the temporary file is removed, and the error carries the
// operating system's text.
std::expected<void, store::IoError> write_file_atomically(const std::filesystem::path& target,
                                                          const store::Bytes& bytes);

// Creates the folder and its missing parents, each 0700 (util::create_private_folders); existing
// folders keep their mode. Errors: the operating system's text.
std::expected<void, store::IoError> create_private_folder(const std::filesystem::path& dir);

// The whole of a regular file (links followed unless follow_links is false). Errors: the
// operating system's text, or "Not a regular file" for a pipe, device or socket.
std::expected<store::Bytes, store::IoError> read_local_file(const std::filesystem::path& path,
                                                            bool follow_links = true);

inline constexpr const char* kReadonlyFolder = ".readonly";

// A link planted where the working area's own folders go (.checksums, .readonly) is refused, never
// followed: through it the records and copies would land wherever it points. '{}': its path.
inline constexpr const char* kLinkedFolderText =
    "The folder at '{}' is a symbolic link. Remove the link, then try again.";

// workspace_dir / name (".checksums", ".readonly"), opened without following a link in its
// place; with create, made 0700 (workspace_dir with its missing parents) when missing. Errors:
// kLinkedFolderText for a link there, else AppError Io.
std::expected<util::Folder, store::AppError>
open_working_folder(const session::Connection& connection, std::string_view name, bool create);

// The record's text exactly as stored, or nullopt when it is missing, unreadable, not UTF-8, or
// the id cannot name a path.
std::optional<std::string> read_checksum_record(const session::Connection& connection,
                                                std::string_view file_id);
// Creates .checksums (with missing parents) and replaces the record with the checksum text.
// Errors: those of open_working_folder; AppError Io; "File not found: {id}" for an id that
// cannot name a path.
std::expected<void, store::AppError> write_checksum_record(const session::Connection& connection,
                                                           std::string_view file_id,
                                                           std::string_view checksum);
// Removes the record; every failure (a missing record, an id that cannot name a path) ignored.
void remove_checksum_record(const session::Connection& connection, std::string_view file_id);

// Where the working copy of a manifest name lives: workspace_dir / name. Refuses with the
// validation message of validate_file_name, or with kReservedNameText ('{}': the name) for
// ".checksums" and ".readonly", and for "config.json" and ".config.json.tmp" when the
// workspace directory is the folder of the configuration file.
inline constexpr const char* kReservedNameText =
    "Invalid file name: '{}' is reserved in the workspace folder";
std::expected<std::filesystem::path, store::AppError>
working_copy_path(const session::Connection& connection, std::string_view name);

// The path as the page shows it: bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace varnholt::workflow
