/*
 * Opens a path read-only through openat, checks with fstat that what was opened is a regular file,
 * and only then clears O_NONBLOCK so that later reads block as usual. FileHandle owns the
 * descriptor: a move leaves the source at -1, so exactly one destructor closes it, and a failed
 * open returns early with the handle closing the descriptor. open_regular_file passes AT_FDCWD, so
 * a relative path resolves against the current directory.
 */
#include "util/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varnholt::util {

namespace {

std::string os_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

FileHandle::~FileHandle() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path,
                                                         bool follow_links) {
    return open_regular_file_at(AT_FDCWD, path, follow_links);
}

std::expected<OpenedFile, std::string>
open_regular_file_at(int dir_fd, const std::filesystem::path& path, bool follow_links) {
    // O_NONBLOCK: opening a FIFO that has no writer would otherwise wait for one forever.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!follow_links) {
        flags |= O_NOFOLLOW;
    }
    // The checks that follow run fstat on the opened descriptor, not stat on the path, so they
    // judge the same object that will be read.
    OpenedFile opened{FileHandle(::openat(dir_fd, path.c_str(), flags)), {}};
    if (opened.handle.get() < 0) {
        return std::unexpected(os_text(errno));
    }
    if (::fstat(opened.handle.get(), &opened.info) != 0) {
        return std::unexpected(os_text(errno));
    }
    // Directories are tested before the regular-file test so they report the system's "Is a
    // directory" text, not kNotRegularFileText.
    if (S_ISDIR(opened.info.st_mode)) {
        return std::unexpected(os_text(EISDIR));
    }
    if (!S_ISREG(opened.info.st_mode)) {
        return std::unexpected(kNotRegularFileText);
    }
    // The other status flags are kept; only O_NONBLOCK is dropped.
    const int status = ::fcntl(opened.handle.get(), F_GETFL);
    if (status < 0 || ::fcntl(opened.handle.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_text(errno));
    }
    return opened;
}

} // namespace varnholt::util
