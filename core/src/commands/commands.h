#pragma once
// The application's command table: every command the page can call, registered in one place.
#include "commands/app_services.h"
#include "commands/command_router.h"

namespace varnholt::commands {

// Adds every built command to the router; each body reaches the application through services,
// which must outlive the router.
void register_commands(CommandRouter& router, AppServices& services);

} // namespace varnholt::commands
