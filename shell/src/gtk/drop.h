#pragma once
// Files dragged onto the window from outside: GTK's drag signals of the web view, reported to the
// page through the event sink that the core's events take too (drag_model.h gives the event).
// A drag that carries no file list is left to WebKit; one that does is taken from it entirely, so
// the web view never navigates to a dropped file.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "session/services.h"

namespace varnholt::shell::gtk {

// Connects the handlers; sink must outlive the view.
void attach_drop_reports(WebKitWebView* view, session::EventSink& sink);

// The local paths of a text/uri-list's URIs, in the order given; a URI that names no local file
// (anything but file:) is left out.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

using DragDone = std::function<void(std::expected<void, std::string>)>;

// Automation: a drag of these local paths offered by a source in this process, moved over the
// middle of the view twice and then dropped, or taken away again when drop is false. It goes
// through GTK's own drag machinery (XDND), so the handlers above see it as any drag from outside.
// done runs on the main thread once the drag has ended.
void synthesize_drag(WebKitWebView* view, const std::vector<std::string>& paths, bool drop,
                     DragDone done);

} // namespace varnholt::shell::gtk
