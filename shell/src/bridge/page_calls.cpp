/*
 * Reads and routes what the page posts. read_page_message first checks that the posting page is on
 * our own origin, then parses the JSON strictly, then unwraps the token envelope that
 * main_frame_bridge_script makes the main frame send, and last checks for the {cmd, args} shape.
 * route_page_call then sends "plugin:" keys to ServiceRegistry after the capability check, and
 * every other key to the command router. reply_envelope wraps the result for the page.
 */
#include "bridge/page_calls.h"

#include <fmt/format.h>

#include "util/try.h"

namespace varnholt::shell::bridge {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";

// Strips the prefix without looking at it, so the key must already start with "plugin:".
// "plugin:dialog|open" gives "dialog", and a key with no '|' gives everything after the prefix.
std::string_view service_of(std::string_view key) {
    key.remove_prefix(kServicePrefix.size());
    return key.substr(0, key.find('|'));
}

} // namespace

void ServiceRegistry::add(std::string key, ServiceHandler handler) {
    m_handlers[std::move(key)] = std::move(handler);
}

void ServiceRegistry::call(std::string_view key, const util::Json& args,
                           commands::ReplyFn reply) const {
    if (auto it = m_handlers.find(key); it != m_handlers.end()) {
        it->second(args, std::move(reply));
        return;
    }
    // On a miss this tells an unknown service from an unknown command. The map is ordered and its
    // comparator is transparent, so lower_bound("plugin:dialog|") lands on the service's first key
    // if it has one. For "plugin:dialog|foo" with "plugin:dialog|open" registered the reply is
    // "Command plugin:dialog|foo not found"; with nothing under "plugin:x|" the reply is "plugin x
    // not found".
    const std::string prefix = fmt::format("{}{}|", kServicePrefix, service_of(key));
    auto it = m_handlers.lower_bound(prefix);
    if (it == m_handlers.end() || !it->first.starts_with(prefix)) {
        reply(std::unexpected(fmt::format("plugin {} not found", service_of(key))));
    } else {
        reply(std::unexpected(fmt::format("Command {} not found", key)));
    }
}

void route_page_call(std::string_view key, const util::Json& args, const PageCaller& caller,
                     const app::Capability& capability, const ServiceRegistry& services,
                     commands::Router& router, commands::ReplyFn reply) {
    // Router commands take their arguments as compact JSON text. The replace handler turns invalid
    // UTF-8 into replacement characters instead of letting dump throw.
    if (!key.starts_with(kServicePrefix)) {
        router.dispatch(key, args.dump(-1, ' ', false, util::Json::error_handler_t::replace),
                        std::move(reply));
        return;
    }
    // The capability decides by window label and page origin, and a refusal's text becomes the
    // reply unchanged.
    if (auto allowed = app::check_service_call(capability, key, caller.window_label, caller.origin);
        !allowed) {
        reply(std::unexpected(allowed.error()));
        return;
    }
    services.call(key, args, std::move(reply));
}

std::string reply_envelope(const session::CommandResult& result) {
    // Written around the reply's own text: an envelope object would first copy the whole reply
    // (a listing of 20,000 rows) into itself.
    if (result) {
        // A result of [1,2] becomes {"ok":[1,2]}, and the error "x" becomes {"err":"x"}.
        return "{\"ok\":" + util::json_compact(*result) + "}";
    }
    return "{\"err\":" + util::json_compact(util::Json(result.error())) + "}";
}

std::string main_frame_bridge_script(std::string_view token) {
    // The token goes in as a JSON string literal, never as script text of its own. The wrapper
    // is bound before the page runs, so nothing the page does later reaches `post` or `token`.
    return fmt::format(R"js((() => {{
  const handlers = window.webkit && window.webkit.messageHandlers;
  const entry = handlers && handlers.{0};
  if (!entry) return;
  const post = entry.postMessage.bind(entry);
  const token = {1};
  const wrapper = Object.freeze({{ postMessage: (message) => post({{ token, message }}) }});
  // window.webkit itself cannot be redefined; its handler list is shadowed instead. WebKit may
  // drop an unreferenced wrapper of its namespace and make a fresh one without the shadow: a
  // reference from the window keeps this one.
  const namespace = window.webkit;
  Object.defineProperty(namespace, "messageHandlers", {{
    value: Object.freeze({{ {0}: wrapper }}), writable: false, configurable: false,
  }});
  Object.defineProperty(window, Symbol("varnholt bridge"), {{ value: namespace }});
}})();)js",
                       kMessageHandler, util::Json(std::string(token)).dump());
}

std::expected<util::Json, std::string> main_frame_message(const util::Json& call,
                                                          std::string_view token) {
    // A non-object, a missing or wrong token, and a missing message all give the same text. The
    // message itself may be any JSON value, and its shape is left to read_page_message.
    if (!call.is_object()) {
        return std::unexpected(std::string(kNotMainFrameText));
    }
    const auto given = call.find("token");
    const auto message = call.find("message");
    if (given == call.end() || !given->is_string() || message == call.end() ||
        given->get_ref<const std::string&>() != token) {
        return std::unexpected(std::string(kNotMainFrameText));
    }
    return *message;
}

bool is_own_origin(std::string_view uri) {
    const std::string_view origin = kOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::expected<PageMessage, std::string>
read_page_message(const char* page_uri, std::string_view json, std::string_view token) {
    if (page_uri == nullptr || !is_own_origin(page_uri)) {
        // Nothing but our own pages may reach the application.
        return std::unexpected(std::string(kForeignPageText));
    }
    auto call = util::parse_json_strict(json);
    if (!call) {
        return std::unexpected(std::string(kInvalidCallText));
    }
    // The token is checked only after the origin and the parse, so a foreign page always gets
    // kForeignPageText.
    auto message = VARNHOLT_TRY(main_frame_message(*call, token));
    PageMessage out{{}, util::Json::object()};
    // cmd must be a non-empty string. An absent or null args becomes {}, and args of any other
    // non-object type clears cmd so the call is refused. {"cmd":"x"} gives args {}, while
    // {"cmd":"x","args":[1]} gives kInvalidCallText.
    if (message.is_object()) {
        auto c = message.find("cmd");
        auto a = message.find("args");
        if (c != message.end() && c->is_string()) {
            out.cmd = c->get<std::string>();
        }
        if (a != message.end() && a->is_object()) {
            out.args = *a;
        } else if (a != message.end() && !a->is_null()) {
            out.cmd.clear();
        }
    }
    if (out.cmd.empty()) {
        return std::unexpected(std::string(kInvalidCallText));
    }
    return out;
}

} // namespace varnholt::shell::bridge
