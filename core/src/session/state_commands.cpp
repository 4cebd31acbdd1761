/*
 * Two commands on the shared application state: disconnect drops the Connection under write
 * access, and cancel_upload sets the latest batch's cancel flag under read access.
 */
#include "session/state_commands.h"

namespace varnholt::session {

CommandOutcome disconnect(const AppState& state) {
    // Write access waits for every command holding read access. The key is wiped and the cache
    // cleared before reset, and the reply is null even when nothing was connected.
    with_write_access(state, [](std::unique_ptr<Connection>& slot) {
        if (slot) {
            slot->wipe_key();
            slot->manifest_cache().clear();
            slot.reset();
        }
    });
    return util::Json(nullptr);
}

CommandOutcome cancel_upload(const AppState& state) {
    // Without a Connection this fails with kNotConnectedText and sets no flag.
    return with_connection(state, [](const Connection& c) -> CommandOutcome {
        c.request_upload_cancel();
        return util::Json(nullptr);
    });
}

} // namespace varnholt::session
