#include "session/reveal.h"

namespace varnholt::session {

CommandResult reveal_file(RevealLauncher& launcher, const std::string& path) {
    return to_reply(launcher.reveal(path));
}

} // namespace varnholt::session
