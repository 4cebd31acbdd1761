/*
 * Implements crash-safe whole-file writes and owner-only folder creation on POSIX. NewFile::create
 * opens or duplicates a Folder, resolves the mode, and opens an exclusive temporary file beside
 * the target. write fills the file, and commit hands the descriptor to move_new_file, which
 * flushes, closes and renames it before the folder is flushed. Folder keeps an O_DIRECTORY
 * descriptor, and every child is reached through openat or mkdirat relative to it. The
 * allocation-free pair open_new_file and commit_new_file reuse the same helpers with AT_FDCWD.
 */
#include "util/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "util/hex.h"
#include "util/try.h"
#include "util/utf8.h"

namespace varnholt::util {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameMax = 255;
// O_EXCL fails on any existing name, including a dangling link. O_NOFOLLOW refuses a link, so
// nothing is written through one.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The folder's entry changes only once the folder itself is on disk. Best effort: some file
// systems refuse fsync on a folder, and the rename has happened by then.
void flush_folder(const char* dir_path) noexcept {
    const int dir = ::open(dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A target without a usable last component, such as "dir/" (empty filename), gives the temporary
// name ".data.tmp".
std::string temp_base_name(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return "data";
    }
    return utf8_lossy(name.native());
}

// exact tells the caller to force the bits with fchmod. It is true for a requested mode and for
// bits copied from an existing regular target, which keep setuid, setgid and sticky through 07777.
// It is false for the 0666 default, so the umask applies. A link at the target lends no mode.
mode_t mode_for(int dir, const std::string& target, const FileMode& wanted, bool& exact) {
    exact = true;
    if (wanted.mode) {
        return *wanted.mode;
    }
    struct stat st {};
    if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    exact = false;
    return 0666;
}

// Like open_new_file, inside the folder dir.
int open_new_file_at(int dir, const char* name, mode_t mode) noexcept {
    const int fd = ::openat(dir, name, kNewFileFlags, mode);
    // The umask would take bits away from a mode that was asked for exactly.
    if (fd >= 0 && ::fchmod(fd, mode) != 0) {
        // errno is saved because close and unlinkat may overwrite it. The file, just created under
        // O_EXCL, is removed so that no file with the wrong mode is left behind.
        const int err = errno;
        ::close(fd);
        ::unlinkat(dir, name, 0);
        errno = err;
        return -1;
    }
    return fd;
}

// The inexact path uses plain openat, so the umask still trims the 0666 default.
int open_with_mode(int dir, const std::string& name, mode_t mode, bool exact) {
    return exact ? open_new_file_at(dir, name.c_str(), mode)
                 : ::openat(dir, name.c_str(), kNewFileFlags, mode);
}

} // namespace

int open_new_file(const char* temp_path, mode_t mode) noexcept {
    return open_new_file_at(AT_FDCWD, temp_path, mode);
}

namespace {

// Moves temp to target (both inside dir) only when nothing has that name: at once where the file
// system can (renameat2), else through a second link, which fails the same way on an existing
// name.
bool move_into_free_name(int dir, const char* temp, const char* target) noexcept {
    if (::renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only EINVAL and ENOSYS, meaning the flag or the call is unsupported, fall back to the link.
    // EEXIST and every other error are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // linkat also fails with EEXIST on a taken name, which keeps the no-replace rule in the
    // fallback.
    if (::linkat(dir, temp, dir, target, 0) != 0) {
        return false;
    }
    ::unlinkat(dir, temp, 0);
    return true;
}

// Flushes and closes fd, then renames temp over target inside dir (or moves it only into a free
// name); on failure (false, errno set) temp is removed.
bool move_new_file(int fd, int dir, const char* temp, const char* target, bool replace) noexcept {
    const bool flushed = ::fsync(fd) == 0;
    // The reported errno is the first failure's: fsync's, else close's, else the rename's. For
    // example, if fsync succeeds and close fails with EIO, err becomes EIO, the rename is skipped,
    // the temporary file is unlinked and errno is EIO.
    int err = errno;
    const bool closed = ::close(fd) == 0;
    if (flushed && !closed) {
        err = errno;
    }
    if (flushed && closed &&
        (replace ? ::renameat(dir, temp, dir, target) == 0
                 : move_into_free_name(dir, temp, target))) {
        return true;
    }
    if (flushed && closed) {
        err = errno;
    }
    ::unlinkat(dir, temp, 0);
    errno = err;
    return false;
}

} // namespace

bool commit_new_file(int fd, const char* temp_path, const char* target_path, const char* dir_path,
                     bool replace) noexcept {
    // The folder is flushed only after a successful move, so a failure returns with errno still as
    // move_new_file left it.
    if (!move_new_file(fd, AT_FDCWD, temp_path, target_path, replace)) {
        return false;
    }
    flush_folder(dir_path);
    return true;
}

std::expected<Folder, std::error_code> Folder::open(const fs::path& dir) {
    FileHandle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0) {
        return std::unexpected(last_error());
    }
    return Folder(std::move(handle), dir);
}

std::expected<Folder, std::error_code> Folder::child(std::string_view name, bool create,
                                                     bool* made) const {
    const std::string child_name(name);
    bool created = false;
    if (create) {
        // An existing child is reused. created records whether this call made the child, so only a
        // folder it made gets forced to 0700.
        if (::mkdirat(fd(), child_name.c_str(), 0700) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    FileHandle handle(
        ::openat(fd(), child_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (handle.get() < 0) {
        const std::error_code error = last_error();
        struct stat st {};
        // O_NOFOLLOW with O_DIRECTORY gives ENOTDIR for some links and ELOOP for others.
        if (::fstatat(fd(), child_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        }
        return std::unexpected(error);
    }
    // The umask would take bits away, and a folder made here holds what only its owner reads.
    if (created && ::fchmod(handle.get(), 0700) != 0) {
        return std::unexpected(last_error());
    }
    if (made != nullptr) {
        *made = created;
    }
    return Folder(std::move(handle), m_path / child_name);
}

std::expected<std::pair<Folder, std::string>, std::error_code>
Folder::create_new_child(std::string_view base) const {
    // Tries base, then "base (2)" up to "base (1000)"; there is no "(1)". mkdirat fails on any
    // existing entry, links included, so a name is used only when this call created it.
    for (int n = 1; n <= 1000; ++n) {
        const std::string name =
            n == 1 ? std::string(base) : std::string(base) + " (" + std::to_string(n) + ")";
        if (::mkdirat(fd(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(last_error());
        }
        // The child is opened with create false, which refuses a link if the new folder was
        // swapped after mkdirat.
        auto opened = VARNHOLT_TRY(child(name, false));
        if (::fchmod(opened.fd(), 0700) != 0) {
            return std::unexpected(last_error());
        }
        return std::pair<Folder, std::string>(std::move(opened), name);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// AT_REMOVEDIR fails on a folder that is not empty, so only empty folders are removed.
void Folder::remove_empty_child(std::string_view name) const {
    ::unlinkat(fd(), std::string(name).c_str(), AT_REMOVEDIR);
}

std::expected<Folder, std::error_code> Folder::duplicate() const {
    // The new descriptor is independent, so a NewFile can own its Folder while the caller keeps
    // the original.
    FileHandle handle(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    if (handle.get() < 0) {
        return std::unexpected(last_error());
    }
    return Folder(std::move(handle), m_path);
}

NewFile::NewFile(int fd, Folder folder, std::string temp_name, std::string target_name)
    : m_fd(fd), m_folder(std::move(folder)), m_temp_name(std::move(temp_name)),
      m_target_name(std::move(target_name)), m_temp(m_folder.path() / m_temp_name) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_folder(std::move(other.m_folder)),
      m_temp_name(std::move(other.m_temp_name)), m_target_name(std::move(other.m_target_name)),
      m_temp(std::move(other.m_temp)) {}

NewFile::~NewFile() {
    // commit sets m_fd to -1 before moving, so a committed file is never unlinked here.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlinkat(m_folder.fd(), m_temp_name.c_str(), 0);
    }
}

std::expected<NewFile, std::error_code> NewFile::create(const fs::path& target, FileMode mode) {
    fs::path dir = target.parent_path();
    // A bare name such as "settings.json" has an empty parent and is written in the current
    // folder.
    if (dir.empty()) {
        dir = ".";
    }
    auto folder = VARNHOLT_TRY(Folder::open(dir));
    return create_in(std::move(folder), target.filename().native(), mode);
}

std::expected<NewFile, std::error_code> NewFile::create(const Folder& folder, std::string_view name,
                                                        FileMode mode) {
    auto own = VARNHOLT_TRY(folder.duplicate());
    return create_in(std::move(own), std::string(name), mode);
}

std::expected<NewFile, std::error_code> NewFile::create_in(Folder folder, std::string target_name,
                                                           FileMode mode) {
    bool exact = false;
    // The mode comes from the target as it is before the temporary file exists.
    const mode_t bits = mode_for(folder.fd(), target_name, mode, exact);
    const std::string name = temp_base_name(target_name);
    const std::string plain = "." + name + ".tmp";
    // For example, "notes.txt" is first tried as ".notes.txt.tmp".
    if (plain.size() <= kNameMax) {
        const int fd = open_with_mode(folder.fd(), plain, bits, exact);
        if (fd >= 0) {
            return NewFile(fd, std::move(folder), plain, std::move(target_name));
        }
        // EEXIST means another file already holds the plain name; ELOOP means a link does, refused
        // by O_NOFOLLOW. Both fall through to random names.
        if (errno != EEXIST && errno != ELOOP) {
            return std::unexpected(last_error());
        }
    }
    // "." + prefix + "." + 16 hex + ".tmp" within the name limit, cut on a character boundary.
    const std::string prefix(utf8_prefix_bytes(name, kNameMax - 1 - 1 - 16 - 4));
    // Only EEXIST retries; after 16 taken names the call fails with EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = "." + prefix + "." + random_hex(8) + ".tmp";
        const int fd = open_with_mode(folder.fd(), candidate, bits, exact);
        if (fd >= 0) {
            return NewFile(fd, std::move(folder), std::move(candidate), std::move(target_name));
        }
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<void, std::error_code> NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // The loop resumes after short writes and EINTR until every byte is written.
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> NewFile::set_mode(mode_t mode) {
    // After a commit, or in a moved-from object, the descriptor is -1, which is reported as EBADF.
    if (m_fd < 0) {
        return std::unexpected(std::error_code(EBADF, std::generic_category()));
    }
    if (::fchmod(m_fd, mode) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<void, std::error_code> NewFile::commit(Existing existing) {
    if (m_fd < 0) {
        return std::unexpected(std::error_code(EBADF, std::generic_category()));
    }
    // The descriptor is taken out first because move_new_file always closes it and removes the
    // temporary file on failure. The destructor must not do either a second time.
    const int fd = std::exchange(m_fd, -1);
    if (!move_new_file(fd, m_folder.fd(), m_temp_name.c_str(), m_target_name.c_str(),
                       existing == Existing::Replace)) {
        return std::unexpected(last_error());
    }
    // The folder's entry changes only once the folder itself is on disk. Best effort: some file
    // systems refuse fsync on a folder, and the rename has happened by then.
    ::fsync(m_folder.fd());
    return {};
}

namespace {

// The NewFile is held by value until return, so a failed write lets its destructor remove the
// temporary file.
std::expected<void, std::error_code> write_whole(std::expected<NewFile, std::error_code> file,
                                                 std::string_view bytes,
                                                 NewFile::Existing existing) {
    if (!file) {
        return std::unexpected(file.error());
    }
    VARNHOLT_TRY(file->write(bytes));
    return file->commit(existing);
}

} // namespace

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view bytes,
                                                  FileMode mode) {
    return write_whole(NewFile::create(target, mode), bytes, NewFile::Existing::Replace);
}

std::expected<void, std::error_code> create_new_file(const fs::path& target, std::string_view bytes,
                                                     FileMode mode) {
    return write_whole(NewFile::create(target, mode), bytes, NewFile::Existing::Keep);
}

std::expected<void, std::error_code> replace_file(const Folder& folder, std::string_view name,
                                                  std::string_view bytes, FileMode mode) {
    return write_whole(NewFile::create(folder, name, mode), bytes, NewFile::Existing::Replace);
}

std::expected<void, std::error_code> create_new_file(const Folder& folder, std::string_view name,
                                                     std::string_view bytes, FileMode mode) {
    return write_whole(NewFile::create(folder, name, mode), bytes, NewFile::Existing::Keep);
}

// Walks the path one component at a time, making each missing folder. chmod follows mkdir so the
// umask takes nothing away.
std::expected<void, std::error_code> create_private_folders(const fs::path& dir) {
    fs::path so_far;
    for (const fs::path& part : dir) {
        so_far /= part;
        // Root, empty, "." and ".." parts are skipped but still appended to so_far, so later parts
        // resolve under them.
        if (part.empty() || part == "." || part == ".." || part == so_far.root_path()) {
            continue;
        }
        if (::mkdir(so_far.c_str(), 0700) == 0) {
            if (::chmod(so_far.c_str(), 0700) != 0) {
                return std::unexpected(last_error());
            }
            continue;
        }
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
        struct stat st {};
        // stat follows links, so an existing link to a folder is accepted and its mode is left
        // unchanged.
        if (::stat(so_far.c_str(), &st) != 0) {
            return std::unexpected(last_error());
        }
        if (!S_ISDIR(st.st_mode)) {
            return std::unexpected(std::make_error_code(std::errc::not_a_directory));
        }
    }
    return {};
}

} // namespace varnholt::util
