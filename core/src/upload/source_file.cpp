#include "upload/source_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "util/local_file.h"
#include "util/utf8.h"

namespace varnholt::upload {

namespace {

std::string os_text(int error) {
    return std::system_category().message(error);
}

} // namespace

std::expected<std::optional<store::Bytes>, std::string> read_source_file(const std::string& path,
                                                                         std::uint64_t cap) {
    auto opened = util::open_regular_file(path);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    const util::FileHandle& fd = opened->handle;
    if (static_cast<std::uint64_t>(opened->info.st_size) > cap) {
        return std::optional<store::Bytes>{};
    }
    const auto expected = static_cast<std::size_t>(opened->info.st_size);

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
