#pragma once
// The shell's own services that the page calls: the opener, native dialogs, the updater, process
// restart, writing a file the user chose in a save dialog, and desktop notifications.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/permissions.h"
#include "bridge/page_calls.h"
#include "bridge/updater_service.h"
#include "util/json.h"

namespace varnholt::shell::bridge {

// The automation mode's stand-in for the user at native dialogs: replies queued by a test, per
// kind ("open", "save", "ask", "confirm", "message"), each taken by the next dialog of that kind
// in place of showing it; a kind with nothing queued shows the real dialog. Every dialog answered
// this way is recorded with its arguments.
class DialogAnswers {
  public:
    void push(std::string kind, util::Json reply);
    std::optional<util::Json> take(const std::string& kind, const util::Json& args);
    // [{"kind": …, "args": …}, …] in the order the dialogs were answered.
    util::Json answered() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<util::Json>, std::less<>> m_queued;
    util::Json m_answered = util::Json::array();
};

struct ServiceHost {
    std::function<GtkWindow*()> parent; // the window dialogs belong to (may give nullptr)
    app::SaveDialogGrants* save_grants = nullptr;
    UpdaterService* updater = nullptr;
    std::filesystem::path executable;        // recorded at start-up: what the restart runs
    std::vector<std::string> argv;           // for the restart
    DialogAnswers* dialog_answers = nullptr; // automation mode only
    // The page's resolved colour theme, true for dark: painted behind the page and kept for the
    // next start (may be empty: nothing is done).
    std::function<void(bool dark)> window_theme;
};

// Registers, in this order: opener (shell), dialogs (dialog), updater (updater), process control
// (process), file access (fs), notifications (notification), the window's theme (window). host
// must outlive the registry.
void register_shell_services(ServiceRegistry& registry, ServiceHost& host);

} // namespace varnholt::shell::bridge
