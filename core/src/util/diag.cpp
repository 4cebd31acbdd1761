#include "util/diag.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

#include "util/escape.h"

namespace varnholt::util {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> s;
    return s;
}

} // namespace

void diag(std::string_view text) {
    // Keys, names and messages inside the text come from the bucket or the service: escaped, a
    // line feed in one cannot start a line of its own (a forged "[varnholt] …" line).
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    std::string line = "[varnholt] " + escape_text(text) + "\n";
    {
        std::lock_guard lock(sink_mutex());
        if (sink()) {
            sink()(line);
            return;
        }
    }
    // One write(2) per line keeps lines of different threads whole; a short write (a full pipe)
    // finishes the rest rather than dropping it.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void set_diag_sink(std::function<void(std::string_view line)> sink_fn) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(sink_fn);
}

} // namespace varnholt::util
