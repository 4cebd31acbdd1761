#pragma once
// The application's command table: every command the page can call, registered in one place.
#include "app/app_services.h"
#include "app/command_router.h"

namespace varnholt::app {

// Adds every built command to the router; each body reaches the application through services,
// which must outlive the router.
void register_commands(CommandRouter& router, AppServices& services);

} // namespace varnholt::app
