#pragma once
// The page's channel to the application: the embedded files on the custom scheme, calls from the
// page through a script-message handler with reply, and events to the page. Only our own origin
// may call, and the web view never navigates anywhere else.
#include <atomic>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "bridge/page_calls.h"
#include "commands/router.h"
#include "session/services.h"

namespace varnholt::shell::bridge {

// A call's reply handle, kept while the call runs.
struct PendingReply;

// The reply of a call that threw on its way through the shell.
inline constexpr const char* kCallFailedText = "call failed";

class Bridge {
  public:
    Bridge(const app::ApplicationContext& context, const app::Capability& capability,
           commands::Router& router, const ServiceRegistry& services);

    // Registers the scheme (secure, CORS-enabled) on the web context.
    void install_scheme(WebKitWebContext* context);
    // The message handler and the navigation policy of the view.
    void attach(WebKitWebView* view, std::string window_label);
    // Main thread: calls window.__varnholt_event(name, payload) in the page.
    void deliver_event(const std::string& name, const std::string& json_payload);

    std::string start_url() const;

    // The automation mode's own breach range server, admitted by the policy in place of the
    // one the page was built with. Call before the page loads.
    void use_breach_range_service(std::string origin) {
        m_breach_range_service = std::move(origin);
    }

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept;
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) noexcept;
    // Replies at once, or hands the reply on through `pending`, which only `once` may claim.
    void route_message(JSCValue* value, WebKitScriptMessageReply* reply, PendingReply*& pending,
                       std::shared_ptr<std::atomic<bool>>& once);

    const app::ApplicationContext& m_context;
    const app::Capability& m_capability;
    commands::Router& m_router;
    const ServiceRegistry& m_services;
    WebKitWebView* m_view = nullptr;
    std::string m_window_label;
    std::string m_breach_range_service; // empty: the table's
    std::string m_frame_token;          // what the main frame's calls carry
};

// Events from any thread, delivered to the page on the main thread.
class BridgeEvents final : public session::EventSink {
  public:
    explicit BridgeEvents(Bridge& bridge) : m_bridge(bridge) {}
    void emit(const std::string& event_name, const std::string& json_payload) override;

  private:
    Bridge& m_bridge;
};

} // namespace varnholt::shell::bridge
