/*
 * Connects one web view to the shell. It serves embedded files on the custom scheme with their
 * Content-Type and, for pages, Content-Security-Policy. Navigation is kept to its own origin and
 * new windows are refused. Page messages are checked against the view's URI and a per-Bridge
 * random frame token that the injected script carries. Routed commands get a reply function that
 * lets only its first result through and posts the reply to the main thread. attach sets m_view
 * and m_window_label, which message handling and event delivery read, and events from any thread
 * reach the page through the same main-thread posting.
 */
#include "bridge/bridge.h"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "app/fatal.h"
#include "assets/assets.h"
#include "gtk/main_thread.h"
#include "util/c_callback.h"
#include "util/diag.h"
#include "util/hex.h"
#include "util/json.h"

namespace varnholt::shell::bridge {

// PendingReply owns one reference each on the reply and the JS context, both taken in
// route_message. Deleting it releases them.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

namespace {

// Handed to the page as arguments of an async function, never spliced into the script text.
constexpr const char* kDeliverEvent = "if (typeof window.__varnholt_event === 'function') {"
                                      " window.__varnholt_event(name, JSON.parse(payload)); }";

// The page gets the envelope's JSON text and parses it itself. Built as an object here, a reply
// is parsed in this process and then copied object by object into the page's: for a listing of
// 10,000 rows that took three times the CPU of handing over the text, on every refresh.
void reply_now(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Our own pages only; a new window never.
gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // New windows are refused before any other check, whatever their URI.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Returning FALSE leaves other decision types, such as responses, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation with no URI is refused as well.
    if (uri != nullptr && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        util::diagf("navigation away from the application refused");
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Answers a request on the custom scheme with the embedded file, or with "not found".
void serve_file(const app::ApplicationContext& context, std::string_view breach_range_service,
                WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<assets::AssetResponse> found;
    // A request from another origin or with no asset table gets "not found". A missing path is
    // served as "/", which resolves to "/index.html".
    if (uri != nullptr && is_own_origin(uri) && context.assets != nullptr) {
        found = assets::lookup_asset(*context.assets, path ? path : "/", breach_range_service);
    }
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = found->body.size();
    // g_bytes_new copies the body, so the local response can go when this function returns.
    GBytes* bytes = g_bytes_new(found->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // With a header map set, WebKit ignores the separate content type: it goes in the map.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", found->content_type.c_str());
    if (found->csp) {
        soup_message_headers_append(headers, "Content-Security-Policy", found->csp->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

} // namespace

Bridge::Bridge(const app::ApplicationContext& context, const app::Capability& capability,
               commands::Router& router, const ServiceRegistry& services)
    : m_context(context), m_capability(capability), m_router(router), m_services(services),
      m_frame_token(util::random_hex(16)) {}

std::string Bridge::start_url() const {
    const app::WindowConfig* main = app::find_window(m_context, "main");
    return std::string(kOrigin) + "/" + (main ? main->page : std::string("index.html"));
}

void Bridge::install_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void Bridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
    std::exception_ptr failed;
    // When c_callback reports an exception through `failed`, the request still gets finished, with
    // a generic error.
    util::c_callback("page file request", &failed, [&] {
        const auto* bridge = static_cast<Bridge*>(self);
        serve_file(bridge->m_context, bridge->m_breach_range_service, request);
    });
    if (failed) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "failed");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void Bridge::attach(WebKitWebView* view, std::string window_label) {
    m_view = view;
    m_window_label = std::move(window_label);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // The reply handler is connected and registered on the view's content manager. The user
    // script, carrying the frame token, is added for documents loaded into the top frame after
    // this call.
    g_signal_connect(
        manager, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler,
                                                                           nullptr);
    WebKitUserScript* script = webkit_user_script_new(
        main_frame_bridge_script(m_frame_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

gboolean Bridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) noexcept {
    std::exception_ptr failed;
    // FALSE is the value used if the callback fails, but a failure is handled below by refusing.
    const gboolean handled = util::c_callback("navigation policy", &failed, FALSE,
                                              [&] { return decide_navigation(decision, type); });
    if (failed) {
        webkit_policy_decision_ignore(decision); // nothing unchecked gets through
        return TRUE;
    }
    return handled;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) noexcept {
    // Returning TRUE claims the message, because a reply is given now or later through
    // PendingReply.
    static_cast<Bridge*>(self)->handle_message(value, reply);
    return TRUE;
}

// A throw can happen before pending exists, and then the reply goes straight out. If it happens
// after, the reply goes through pending, but only when the reply function has not already claimed
// `once`, since that function's posted task then deletes pending itself.
void Bridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) noexcept {
    JSCContext* context = jsc_value_get_context(value);
    // Every call gets exactly one reply, a call that throws on its way included.
    PendingReply* pending = nullptr;
    std::shared_ptr<std::atomic<bool>> once;
    std::exception_ptr failed;
    util::c_callback("page call", &failed, [&] { route_message(value, reply, pending, once); });
    if (!failed) {
        return;
    }
    util::c_callback("page call", nullptr, [&] {
        const std::string text = reply_envelope(std::unexpected(std::string(kCallFailedText)));
        if (pending == nullptr) {
            reply_now(reply, context, text);
        } else if (!once->exchange(true)) {
            reply_now(pending->reply, pending->context, text);
            delete pending;
        }
    });
}

void Bridge::route_message(JSCValue* value, WebKitScriptMessageReply* reply, PendingReply*& pending,
                           std::shared_ptr<std::atomic<bool>>& once) {
    JSCContext* context = jsc_value_get_context(value);
    char* json = jsc_value_to_json(value, 0);
    const std::string text = json ? json : "";
    g_free(json);
    // read_page_message gets the view's current URI (null without a view) and the frame token. A
    // rejected message is answered at once, and nothing is allocated for it.
    auto message =
        read_page_message(m_view ? webkit_web_view_get_uri(m_view) : nullptr, text, m_frame_token);
    if (!message) {
        reply_now(reply, context, reply_envelope(std::unexpected(message.error())));
        return;
    }
    // `once` and pending exist only for accepted messages, and both are shared with handle_message
    // through the references.
    once = std::make_shared<std::atomic<bool>>(false);
    pending = new PendingReply{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(context))};
    // The reply function may run on any thread and more than once. The exchange lets the first
    // result through and drops the rest, and the reply plus the delete happen on the main thread.
    commands::ReplyFn reply_fn = [pending = pending, once](session::CommandResult result) {
        if (once->exchange(true)) {
            return;
        }
        std::string text = reply_envelope(result);
        gtk::post_to_main([pending, text = std::move(text)] {
            reply_now(pending->reply, pending->context, text);
            delete pending;
        });
    };
    // Every page call is attributed to this view's window label with the local origin.
    route_page_call(message->cmd, message->args, PageCaller{m_window_label, app::PageOrigin::Local},
                    m_capability, m_services, m_router, std::move(reply_fn));
}

// Delivery is skipped without a view or while the view shows a page of another origin.
void Bridge::deliver_event(const std::string& name, const std::string& json_payload) {
    if (m_view == nullptr) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    if (uri == nullptr || !is_own_origin(uri)) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(json_payload.c_str()));
    // Name and payload go as the GVariant arguments "name" and "payload" of kDeliverEvent. A
    // length of -1 marks the function text as NUL-terminated. With no callback, the result is not
    // looked at.
    webkit_web_view_call_async_javascript_function(m_view, kDeliverEvent, -1,
                                                   g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void BridgeEvents::emit(const std::string& event_name, const std::string& json_payload) {
    // Only payloads that parse here as JSON reach the page's JSON.parse. Others are dropped with a
    // diagnostic.
    if (auto parsed = util::parse_json_strict(json_payload); !parsed) {
        util::diagf("event {} dropped: its payload is not JSON", event_name);
        return;
    }
    // The posted task copies the name and payload but only points at the Bridge, so the Bridge
    // must outlive it.
    Bridge* bridge = &m_bridge;
    gtk::post_to_main(
        [bridge, event_name, json_payload] { bridge->deliver_event(event_name, json_payload); });
}

} // namespace varnholt::shell::bridge
