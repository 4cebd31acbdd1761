#pragma once
// Where one call of the page goes: a service key ("plugin:<service>|<command>") is checked
// against the capability and handed to the registered service; any other key goes to the
// application's command router unchecked.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/permissions.h"
#include "commands/router.h"
#include "util/json.h"

namespace varnholt::shell::bridge {

// Replies exactly once, from any thread.
using ServiceHandler = std::function<void(const util::Json& args, commands::ReplyFn reply)>;

class ServiceRegistry {
  public:
    // Registers one command of a service under its full key, e.g. "plugin:dialog|open".
    void add(std::string key, ServiceHandler handler);
    // Errors: "plugin {service} not found" when no command of that service is registered,
    // "Command {key} not found" when the service lacks this command.
    void call(std::string_view key, const util::Json& args, commands::ReplyFn reply) const;

  private:
    std::map<std::string, ServiceHandler, std::less<>> m_handlers;
};

// The name of the page's entry point: window.webkit.messageHandlers.varnholt.
inline constexpr const char* kMessageHandler = "varnholt";

inline constexpr const char* kScheme = "varnholt";
inline constexpr const char* kOrigin = "varnholt://localhost";

// True for addresses of the application's own origin.
bool is_own_origin(std::string_view uri);

struct PageCaller {
    std::string_view window_label;
    app::PageOrigin origin;
};

void route_page_call(std::string_view key, const util::Json& args, const PageCaller& caller,
                     const app::Capability& capability, const ServiceRegistry& services,
                     commands::Router& router, commands::ReplyFn reply);

// The reply as the page's bridge reads it: {"ok": value} or {"err": "text"}, compact JSON.
std::string reply_envelope(const session::CommandResult& result);

// WebKit puts the page's entry point (window.webkit.messageHandlers.varnholt) into every frame
// and tells the handler nothing of the frame a call came from. So only the main frame's document
// gets a way to call: this script, injected into the top frame before any script of the page,
// keeps the entry point and a token of the shell's to itself, and puts in its place a wrapper
// that sends each message as {"token": …, "message": …}. A nested frame sees only its own entry
// point, whose calls carry no token.
std::string main_frame_bridge_script(std::string_view token);

// The message of a call that carries the token, or kNotMainFrameText.
inline constexpr const char* kNotMainFrameText =
    "Calls are accepted only from the application's main frame";
std::expected<util::Json, std::string> main_frame_message(const util::Json& call,
                                                          std::string_view token);

inline constexpr const char* kForeignPageText =
    "Calls are accepted only from the application's own pages";
inline constexpr const char* kInvalidCallText = "invalid call: expected {cmd, args}";

struct PageMessage {
    std::string cmd;
    util::Json args; // an object
};

// What one message posted by the page asks for, from its JSON text as WebKit hands it over and
// the address of the page shown (nullptr: none): the command and its arguments, or the text the
// refusing reply carries, kForeignPageText when the page is not our own, kNotMainFrameText when
// the message lacks the token, kInvalidCallText when it is not {cmd, args}.
std::expected<PageMessage, std::string>
read_page_message(const char* page_uri, std::string_view json, std::string_view token);

} // namespace varnholt::shell::bridge
