#pragma once
// Everything a command body may reach, handed to each body by the command table. All of it lives
// as long as the router: the shell (or the headless host) creates it before the first call.
#include "app/keychain.h"
#include "app/services.h"
#include "app/shell_hooks.h"

namespace varnholt::app {

class AppState;

struct AppServices {
    AppState& state;         // the connection lock and the live connection
    Keychain& keychain;      // passphrases and secret keys
    EventSink& events;       // events to the page, from any thread
    MainThread& main_thread; // work that must run on the GUI thread
    TrayMenuHook& tray;      // update_tray_menu
    RevealLauncher& reveal;  // reveal_file
};

} // namespace varnholt::app
