#include "util/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "util/hex.h"
#include "util/utf8.h"

namespace varnholt::util {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameMax = 255;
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

std::string temp_base_name(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return "data";
    }
    return utf8_lossy(name.native());
}

mode_t mode_for(const fs::path& target, const FileMode& wanted, bool& exact) {
    exact = true;
    if (wanted.mode) {
        return *wanted.mode;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    exact = false;
    return 0666;
}

int open_with_mode(const fs::path& path, mode_t mode, bool exact) {
    return exact ? open_new_file(path.c_str(), mode) : ::open(path.c_str(), kNewFileFlags, mode);
}

} // namespace

int open_new_file(const char* temp_path, mode_t mode) noexcept {
    const int fd = ::open(temp_path, kNewFileFlags, mode);
    // The umask would take bits away from a mode that was asked for exactly.
    if (fd >= 0 && ::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp_path);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

// Moves temp_path to target_path only when nothing has that name: at once where the file system
// can (renameat2), else through a second link, which fails the same way on an existing name.
bool move_into_free_name(const char* temp_path, const char* target_path) noexcept {
    if (::renameat2(AT_FDCWD, temp_path, AT_FDCWD, target_path, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (::link(temp_path, target_path) != 0) {
        return false;
    }
    ::unlink(temp_path);
    return true;
}

} // namespace

bool commit_new_file(int fd, const char* temp_path, const char* target_path, const char* dir_path,
                     bool replace) noexcept {
    const bool flushed = ::fsync(fd) == 0;
    int err = errno;
    const bool closed = ::close(fd) == 0;
    if (flushed && !closed) {
        err = errno;
    }
    if (flushed && closed &&
        (replace ? ::rename(temp_path, target_path) == 0
                 : move_into_free_name(temp_path, target_path))) {
        flush_folder(dir_path);
        return true;
    }
    if (flushed && closed) {
        err = errno;
    }
    ::unlink(temp_path);
    errno = err;
    return false;
}

NewFile::NewFile(int fd, fs::path temp, fs::path target)
    : m_fd(fd), m_temp(std::move(temp)), m_target(std::move(target)) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_temp(std::move(other.m_temp)),
      m_target(std::move(other.m_target)) {}

NewFile::~NewFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temp.c_str());
    }
}

std::expected<NewFile, std::error_code> NewFile::create(const fs::path& target, FileMode mode) {
    fs::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    bool exact = false;
    const mode_t bits = mode_for(target, mode, exact);
    const std::string name = temp_base_name(target);
    const std::string plain = "." + name + ".tmp";
    if (plain.size() <= kNameMax) {
        fs::path candidate = dir / plain;
        const int fd = open_with_mode(candidate, bits, exact);
        if (fd >= 0) {
            return NewFile(fd, std::move(candidate), target);
        }
        if (errno != EEXIST && errno != ELOOP) {
            return std::unexpected(last_error());
        }
    }
    // "." + prefix + "." + 16 hex + ".tmp" within the name limit, cut on a character boundary.
    const std::string prefix(utf8_prefix_bytes(name, kNameMax - 1 - 1 - 16 - 4));
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = dir / ("." + prefix + "." + random_hex(8) + ".tmp");
        const int fd = open_with_mode(candidate, bits, exact);
        if (fd >= 0) {
            return NewFile(fd, std::move(candidate), target);
        }
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<void, std::error_code> NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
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
    fs::path dir = m_target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    const int fd = std::exchange(m_fd, -1);
    if (!commit_new_file(fd, m_temp.c_str(), m_target.c_str(), dir.c_str(),
                         existing == Existing::Replace)) {
        return std::unexpected(last_error());
    }
    return {};
}

namespace {

std::expected<void, std::error_code> write_whole(const fs::path& target, std::string_view bytes,
                                                 FileMode mode, NewFile::Existing existing) {
    auto file = NewFile::create(target, mode);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto written = file->write(bytes); !written) {
        return std::unexpected(written.error());
    }
    return file->commit(existing);
}

} // namespace

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view bytes,
                                                  FileMode mode) {
    return write_whole(target, bytes, mode, NewFile::Existing::Replace);
}

std::expected<void, std::error_code> create_new_file(const fs::path& target, std::string_view bytes,
                                                     FileMode mode) {
    return write_whole(target, bytes, mode, NewFile::Existing::Keep);
}

std::expected<void, std::error_code> create_private_folders(const fs::path& dir) {
    fs::path so_far;
    for (const fs::path& part : dir) {
        so_far /= part;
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
