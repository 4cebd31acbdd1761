#pragma once
// The command reveal_file, on whatever launcher the host provides.
#include <string>

#include "session/command_result.h"
#include "session/services.h"

namespace varnholt::session {

// Null, or the text of a launcher that could not be started.
CommandOutcome reveal_file(RevealLauncher& launcher, const std::string& path);

} // namespace varnholt::session
