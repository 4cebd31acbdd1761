#pragma once
// The tray menu of held files: a desktop concern the core knows nothing of. The shell (and the
// headless host, which only remembers the menu) adds the command update_tray_menu to the router.
#include <expected>
#include <string>
#include <vector>

#include "commands/command_router.h"
#include "util/json.h"

namespace varnholt::platform {

// One of the user's held files, as the page lists them for the tray menu.
struct TrayItem {
    std::string file_id;
    std::string name;
};

// Reads a TrayItem object; both fields required. Errors: "missing field `name`" and the like.
std::expected<TrayItem, std::string> read_tray_item(const util::Json& obj);

class TrayMenuHook {
  public:
    virtual ~TrayMenuHook() = default;
    // Rebuilds the tray menu around the given held files; called on the main thread. Errors:
    // "tray not initialized" before the tray exists, else the menu service's text (the previous
    // menu then stays).
    virtual std::expected<void, std::string>
    update_tray_menu(const std::vector<TrayItem>& items) = 0;
};

// Adds update_tray_menu(items), run inline (on the GUI thread in the shell); tray must outlive
// the router.
void add_update_tray_menu(commands::CommandRouter& router, TrayMenuHook& tray);

} // namespace varnholt::platform
