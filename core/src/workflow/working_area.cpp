/*
 * Implements the working area's file helpers: whole-file replacement with owner-only mode,
 * owner-only folder creation, reading a regular file whole, opening the workspace's own subfolders
 * without following a link, one checksum record per file id, and the mapping from a manifest name
 * to its working-copy path. The three checksum-record functions share one path:
 * checksum_record_name turns the id into a file name, open_working_folder opens .checksums, and
 * the record is then read, replaced or unlinked relative to that folder's descriptor. read_all
 * serves both read_local_file and read_checksum_record. Operating-system failures reach callers as
 * store::IoError holding the error code's message text.
 */
#include "workflow/working_area.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "store/names.h"
#include "util/files.h"
#include "util/local_file.h"
#include "util/paths.h"
#include "util/try.h"
#include "util/utf8.h"
#include "workflow/object_keys.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

namespace {

// Gives the message the standard library has for this errno value, so callers see the operating
// system's wording rather than a bare number.
store::IoError os_error(int err) {
    return {std::error_code(err, std::generic_category()).message()};
}
store::IoError os_error(const std::error_code& ec) {
    return {ec.message()};
}

constexpr const char* kChecksumsFolder = ".checksums";

// A record name exists only for an id that checked_file_id accepts; for example "f1" becomes
// "f1.sha256". Returning nullopt lets each caller treat an unusable id as naming no record.
std::optional<std::string> checksum_record_name(std::string_view file_id) {
    if (!checked_file_id(file_id)) {
        return std::nullopt;
    }
    return std::string(file_id) + ".sha256";
}

// Reads 64 KiB chunks until read returns 0. A read interrupted by a signal (EINTR) is retried. Any
// other error discards what was already read and returns that errno's text.
std::expected<store::Bytes, store::IoError> read_all(const util::FileHandle& handle) {
    store::Bytes out;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(handle.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_error(errno));
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Tries fs::equivalent first, which needs both paths to exist. Failing that, it compares the
// weakly_canonical forms, which still resolve a path whose tail is missing. If either form cannot
// be computed, it falls back to comparing lexically normalised paths, so "/a/b/" and "/a/./b"
// still match.
bool same_directory(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    const fs::path na = fs::weakly_canonical(a, ec);
    if (ec) {
        return a.lexically_normal() == b.lexically_normal();
    }
    const fs::path nb = fs::weakly_canonical(b, ec);
    if (ec) {
        return a.lexically_normal() == b.lexically_normal();
    }
    return na == nb;
}

// .checksums and .readonly are always reserved. The two configuration names are reserved only when
// varnholt_dir yields a folder and the workspace directory is that same folder.
bool reserved_name(const session::Connection& connection, std::string_view name) {
    if (name == kChecksumsFolder || name == kReadonlyFolder) {
        return true;
    }
    if (name != "config.json" && name != ".config.json.tmp") {
        return false;
    }
    // The default workspace directory is the folder of config.json: a working copy of that
    // name would overwrite, delete or upload the user's configuration.
    const auto config_dir = util::varnholt_dir();
    return config_dir && same_directory(connection.workspace_dir(), *config_dir);
}

} // namespace

// Only converts util::replace_file's error into an IoError; the replacement itself, including the
// temporary file and the mode, happens in util.
std::expected<void, store::IoError> write_file_atomically(const fs::path& target,
                                                          const store::Bytes& bytes) {
    if (auto written = util::replace_file(target, bytes, util::FileMode{kPrivateFileMode});
        !written) {
        return std::unexpected(os_error(written.error()));
    }
    return {};
}

std::expected<void, store::IoError> create_private_folder(const fs::path& dir) {
    if (auto made = util::create_private_folders(dir); !made) {
        return std::unexpected(os_error(made.error()));
    }
    return {};
}

// The error from open_regular_file is already text, so it is moved into the IoError as it is. Only
// the read of the opened handle can add an errno message.
std::expected<store::Bytes, store::IoError> read_local_file(const fs::path& path,
                                                            bool follow_links) {
    auto opened = util::open_regular_file(path, follow_links);
    if (!opened) {
        return std::unexpected(store::IoError{std::move(opened.error())});
    }
    return read_all(opened->handle);
}

// With create, the workspace directory is made first so that Folder::open can succeed on a fresh
// machine. The child is then opened or created relative to that descriptor.
std::expected<util::Folder, store::AppError>
open_working_folder(const session::Connection& connection, std::string_view name, bool create) {
    if (create) {
        VARNHOLT_TRY(create_private_folder(connection.workspace_dir()));
    }
    auto ws = util::Folder::open(connection.workspace_dir());
    // Folds a failure to open the workspace and a failure to open the child into one error, so
    // both go through the same mapping below.
    auto opened = ws ? ws->child(name, create) : std::unexpected(ws.error());
    if (!opened) {
        // The child open refuses to follow a link, so a link in that place shows up as ELOOP. It
        // gets the dedicated text naming workspace_dir / name.
        if (opened.error() == std::errc::too_many_symbolic_link_levels) {
            return std::unexpected(store::AppError::other(fmt::format(
                fmt::runtime(kLinkedFolderText), path_text(connection.workspace_dir() / name))));
        }
        return std::unexpected(os_error(opened.error()));
    }
    return std::move(*opened);
}

// Never creates .checksums. Every failure ends as nullopt: an unusable id, a missing or unopenable
// folder, a missing or non-regular record, a read error, or bytes that are not valid UTF-8.
std::optional<std::string> read_checksum_record(const session::Connection& connection,
                                                std::string_view file_id) {
    const auto name = checksum_record_name(file_id);
    if (!name) {
        return std::nullopt;
    }
    auto folder = open_working_folder(connection, kChecksumsFolder, false);
    if (!folder) {
        return std::nullopt;
    }
    auto opened = util::open_regular_file_at(folder->fd(), *name, false);
    if (!opened) {
        return std::nullopt;
    }
    auto bytes = read_all(opened->handle);
    if (!bytes || !util::validate_utf8(*bytes)) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// An id that cannot name a record is reported as file_not_found, not as an I/O error. The folder
// is created on demand, and the record is then replaced relative to the folder's descriptor.
std::expected<void, store::AppError> write_checksum_record(const session::Connection& connection,
                                                           std::string_view file_id,
                                                           std::string_view checksum) {
    const auto name = checksum_record_name(file_id);
    if (!name) {
        return std::unexpected(file_not_found(file_id));
    }
    auto folder = VARNHOLT_TRY(open_working_folder(connection, kChecksumsFolder, true));
    if (auto written =
            util::replace_file(folder, *name, checksum, util::FileMode{kPrivateFileMode});
        !written) {
        return std::unexpected(os_error(written.error()));
    }
    return {};
}

// Opens .checksums without creating it and ignores the result of unlinkat, so a missing folder or
// record is simply a no-op.
void remove_checksum_record(const session::Connection& connection, std::string_view file_id) {
    const auto name = checksum_record_name(file_id);
    if (!name) {
        return;
    }
    if (auto folder = open_working_folder(connection, kChecksumsFolder, false)) {
        ::unlinkat(folder->fd(), name->c_str(), 0);
    }
}

// Name validation runs before the reserved-name check, so an invalid name gets
// validate_file_name's message. The path is built from the validated value rather than from the
// raw argument.
std::expected<fs::path, store::AppError> working_copy_path(const session::Connection& connection,
                                                           std::string_view name) {
    auto valid = VARNHOLT_TRY(store::validate_file_name(name));
    if (reserved_name(connection, name)) {
        return std::unexpected(
            store::AppError::other(fmt::format(fmt::runtime(kReservedNameText), name)));
    }
    return connection.workspace_dir() / valid;
}

std::string path_text(const fs::path& path) {
    return util::utf8_lossy(path.native());
}

} // namespace varnholt::workflow
