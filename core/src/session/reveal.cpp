/*
 * Turns the host launcher's result straight into a command outcome.
 */
#include "session/reveal.h"

namespace varnholt::session {

CommandOutcome reveal_file(RevealLauncher& launcher, const std::string& path) {
    return outcome_of(launcher.reveal(path));
}

} // namespace varnholt::session
