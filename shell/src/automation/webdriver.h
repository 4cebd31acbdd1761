#pragma once
// Readies window main's web view for a WebDriver session: the page's automation settings as the
// frozen global window.__varnholt_automation, defined before any script of the page runs;
// automation allowed on the web context; a session named "varnholt" with this version that drives
// this one view; and the program's end when the driver closes the page at the session's end.
#include <webkit2/webkit2.h>

#include "automation/options.h"
#include "updater/semver.h"

namespace varnholt::shell::automation {

void attach_webdriver(WebKitWebContext* context, WebKitWebView* view, const Options& options,
                      const updater::SemVer& version);

} // namespace varnholt::shell::automation
