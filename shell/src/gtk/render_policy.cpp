/*
 * Scans dri_dir for entries whose names start with "renderD" and answers true at the first one
 * this process can open read-write, closing it again at once.
 */
#include "gtk/render_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace varnholt::shell::gtk {

bool gpu_render_node_available(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    // A missing or unreadable directory, or an error part way through, sets ec and ends the loop,
    // so the answer is then false.
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD")) {
            continue;
        }
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

} // namespace varnholt::shell::gtk
