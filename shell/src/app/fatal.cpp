#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/escape.h"

namespace varnholt::shell::app {

void fatal_exit(std::string_view line) {
    std::string text = "[varnholt] " + util::escape_text(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(nullptr);
    // Nothing is released on the way out: workers may be blocked on the network.
    std::_Exit(kFatalExitStatus);
}

} // namespace varnholt::shell::app
