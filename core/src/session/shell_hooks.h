#pragma once
// What the command bodies need of the desktop shell beyond events and the main thread: the tray
// menu and the file manager. The shell implements these; the headless host and tests fake them.
#include <expected>
#include <string>
#include <vector>

#include "util/json.h"

namespace varnholt::session {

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

class RevealLauncher {
  public:
    virtual ~RevealLauncher() = default;
    // Shows `path` selected in the file manager and waits for the launcher to exit, whatever its
    // exit status. Errors: the system's text when the launcher cannot be started or awaited.
    virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

} // namespace varnholt::session
