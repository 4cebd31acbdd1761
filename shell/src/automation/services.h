#pragma once
// The test hooks that a run with "--automation" adds to the shell's services, each granted to the
// page: read the tray menu and click its items without a desktop tray, answer the native dialogs
// in the user's place and read what they were asked, and drag files onto the window.
#include <functional>

#include <webkit2/webkit2.h>

#include "app/permissions.h"
#include "bridge/services.h"
#include "gtk/tray.h"

namespace varnholt::shell::automation {

// What the hooks reach; each must outlive the registry.
struct Targets {
    gtk::Tray& tray;
    bridge::DialogAnswers& dialog_answers;
    std::function<WebKitWebView*()> view; // the window's view once it exists
};

void add_services(bridge::ServiceRegistry& services, app::Capability& capability,
                  const Targets& targets);

} // namespace varnholt::shell::automation
