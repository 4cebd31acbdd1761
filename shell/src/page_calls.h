#pragma once
// Where one call of the page goes: a service key ("plugin:<service>|<command>") is checked
// against the capability and handed to the registered service; any other key goes to the
// application's command router unchecked.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/router.h"
#include "permissions.h"
#include "util/json.h"

namespace varnholt::shell {

// Replies exactly once, from any thread.
using ServiceHandler = std::function<void(const util::Json& args, app::ReplyFn reply)>;

class ServiceRegistry {
  public:
    // Registers one command of a service under its full key, e.g. "plugin:dialog|open".
    void add(std::string key, ServiceHandler handler);
    // Errors: "plugin {service} not found" when no command of that service is registered,
    // "Command {key} not found" when the service lacks this command.
    void call(std::string_view key, const util::Json& args, app::ReplyFn reply) const;

  private:
    std::map<std::string, ServiceHandler, std::less<>> m_handlers;
};

struct PageCaller {
    std::string_view window_label;
    PageOrigin origin;
};

void route_page_call(std::string_view key, const util::Json& args, const PageCaller& caller,
                     const Capability& capability, const ServiceRegistry& services,
                     app::Router& router, app::ReplyFn reply);

// The reply as the page's bridge reads it: {"ok": value} or {"err": "text"}, compact JSON.
std::string reply_envelope(const app::CommandResult& result);

} // namespace varnholt::shell
