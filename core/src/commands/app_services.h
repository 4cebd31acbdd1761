#pragma once
// Everything a command body may reach, handed to each body by the command table. All of it lives
// as long as the router: the shell (or the headless host) creates it before the first call.
#include "session/keychain.h"
#include "session/services.h"

namespace varnholt::session {
class AppState;
}

namespace varnholt::commands {

struct AppServices {
    session::AppState& state;        // the connection lock and the live connection
    session::Keychain& keychain;     // passphrases and secret keys
    session::EventSink& events;      // events to the page, from any thread
    session::RevealLauncher& reveal; // reveal_file
};

} // namespace varnholt::commands
