/*
 * Readies window main's view for WebDriver. It first injects the page settings as a top-frame user
 * script run at document start, then allows automation on the web context. It connects
 * "automation-started" with a heap Session holding the view and version, which the connection's
 * destroy notify deletes. on_automation_started names the session and answers every
 * "create-web-view" request with that one view. Closing the view quits the program.
 */
#include "automation/webdriver.h"

#include <string>

#include "app/process.h"
#include "util/json.h"

namespace varnholt::shell::automation {
namespace {

struct Session {
    WebKitWebView* view;
    updater::SemVer version;
};

// The JSON goes in as a string literal that the page parses, never as script text of its own.
void inject_page_settings(WebKitWebView* view, const util::Json& settings) {
    // The settings are compacted to text, then dumped again as a JSON string literal:
    // {"intervals":{"refresh":3000}} becomes "{\"intervals\":{\"refresh\":3000}}", which
    // JSON.parse turns back into the object.
    const std::string source = "window.__varnholt_automation = Object.freeze(JSON.parse(" +
                               util::Json(util::json_compact(settings)).dump() + "));";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    // The content manager keeps its own reference, so this one can go.
    webkit_user_script_unref(script);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
    const auto* s = static_cast<const Session*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "varnholt");
    webkit_application_info_set_version(info, s->version.major, s->version.minor, s->version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The handler returns the same view for each request, so the driver never gets a new window.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) noexcept {
                         return static_cast<WebKitWebView*>(view);
                     }),
                     s->view);
}

} // namespace

void attach_webdriver(WebKitWebContext* context, WebKitWebView* view, const Options& options,
                      const updater::SemVer& version) {
    inject_page_settings(view, page_settings(options));
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The Session lives as long as the connection and is deleted by the destroy notify when it is
    // disconnected.
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(on_automation_started),
        new Session{view, version},
        +[](gpointer data, GClosure*) noexcept { delete static_cast<Session*>(data); },
        GConnectFlags(0));
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer) noexcept { app::quit_program(); }),
                     nullptr);
}

} // namespace varnholt::shell::automation
