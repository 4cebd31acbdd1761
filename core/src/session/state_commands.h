#pragma once
// The two commands that act on the application state as a whole.
#include "session/command_result.h"
#include "session/state.h"

namespace varnholt::session {

// Waits for write access (so for every command in flight), wipes the workspace key, empties the
// manifest cache and drops the Connection. Replies null; never fails.
CommandOutcome disconnect(const AppState& state);

// Sets the cancel flag of the latest batch upload, if any. Replies null; fails only with
// kNotConnectedText.
CommandOutcome cancel_upload(const AppState& state);

} // namespace varnholt::session
