#include "upload/source_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/utf8.h"

namespace varnholt::upload {

namespace {

std::string os_text(int error) {
    return std::system_category().message(error);
}

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

} // namespace

std::expected<std::optional<store::Bytes>, std::string> read_source_file(const std::string& path,
                                                                         std::uint64_t cap) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected(os_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(os_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return std::unexpected(os_text(EISDIR));
    }
    std::size_t expected = 0;
    if (S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(st.st_size) > cap) {
            return std::optional<store::Bytes>{};
        }
        expected = static_cast<std::size_t>(st.st_size);
    }

    // The buffer never grows past cap + 1: one byte beyond the cap is enough to know.
    const std::size_t limit = static_cast<std::size_t>(cap) + 1;
    store::Bytes content;
    content.resize(std::min(limit, std::max<std::size_t>(expected + 1, 64 * 1024)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() == limit) {
                break;
            }
            content.resize(std::min(limit, content.size() * 2));
        }
        const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_text(errno));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled > cap) {
        return std::optional<store::Bytes>{};
    }
    // No shrink_to_fit: it would copy the whole content to save at most one byte for a file
    // whose size was known.
    content.resize(filled);
    return std::optional<store::Bytes>(std::move(content));
}

std::string upload_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") {
            last = part;
        }
        pos = slash + 1;
    }
    if (last.empty() || last == "..") {
        return "unnamed";
    }
    return util::utf8_lossy(last);
}

} // namespace varnholt::upload
