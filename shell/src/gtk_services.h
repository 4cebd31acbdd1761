#pragma once
// The shell's own services that the page calls: the opener, native dialogs, process restart,
// writing a file the user chose in a save dialog, and desktop notifications.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "page_calls.h"
#include "permissions.h"

namespace varnholt::shell {

struct ServiceHost {
    std::function<GtkWindow*()> parent; // the window dialogs belong to (may give nullptr)
    SaveDialogGrants* save_grants = nullptr;
    std::vector<std::string> argv; // for the restart
};

// Registers, in this order: opener (shell), dialogs (dialog), process control (process), file
// access (fs), notifications (notification). No updater is built in: its calls are answered
// "plugin updater not found". host must outlive the registry.
void register_shell_services(ServiceRegistry& registry, ServiceHost& host);

} // namespace varnholt::shell
