#pragma once
// The shell's own services that the page calls: the opener, native dialogs, the updater, process
// restart, writing a file the user chose in a save dialog, and desktop notifications.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "page_calls.h"
#include "permissions.h"
#include "updater_service.h"

namespace varnholt::shell {

struct ServiceHost {
    std::function<GtkWindow*()> parent; // the window dialogs belong to (may give nullptr)
    SaveDialogGrants* save_grants = nullptr;
    UpdaterService* updater = nullptr;
    std::filesystem::path executable; // recorded at start-up: what the restart runs
    std::vector<std::string> argv;    // for the restart
};

// Registers, in this order: opener (shell), dialogs (dialog), updater (updater), process control
// (process), file access (fs), notifications (notification). host must outlive the registry.
void register_shell_services(ServiceRegistry& registry, ServiceHost& host);

} // namespace varnholt::shell
