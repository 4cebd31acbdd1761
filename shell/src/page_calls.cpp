/*
 * Routes one page call either to the command router or, after a capability check, to a registered
 * service. It also builds the JSON envelope that carries each result back to the page.
 */
#include "page_calls.h"

#include <fmt/format.h>

namespace varnholt::shell {
namespace {

constexpr std::string_view kServicePrefix = "plugin:";

// "plugin:dialog|open" gives "dialog"; a key without '|' gives everything after the prefix.
std::string_view service_of(std::string_view key) {
    key.remove_prefix(kServicePrefix.size());
    return key.substr(0, key.find('|'));
}

} // namespace

void ServiceRegistry::add(std::string key, ServiceHandler handler) {
    m_handlers[std::move(key)] = std::move(handler);
}

void ServiceRegistry::call(std::string_view key, const util::Json& args, app::ReplyFn reply) const {
    // The map's transparent comparator lets a string_view be looked up without building a string.
    if (auto it = m_handlers.find(key); it != m_handlers.end()) {
        it->second(args, std::move(reply));
        return;
    }
    const std::string prefix = fmt::format("{}{}|", kServicePrefix, service_of(key));
    // lower_bound on "plugin:dialog|" lands on the first registered key of that service, if there
    // is one. This separates an unknown service from an unknown command of a known service.
    auto it = m_handlers.lower_bound(prefix);
    if (it == m_handlers.end() || !it->first.starts_with(prefix)) {
        reply(std::unexpected(fmt::format("plugin {} not found", service_of(key))));
    } else {
        reply(std::unexpected(fmt::format("Command {} not found", key)));
    }
}

void route_page_call(std::string_view key, const util::Json& args, const PageCaller& caller,
                     const Capability& capability, const ServiceRegistry& services,
                     app::Router& router, app::ReplyFn reply) {
    if (!key.starts_with(kServicePrefix)) {
        // Arguments reach the router as compact JSON text. Invalid UTF-8 is replaced instead of
        // throwing, and non-ASCII text is kept as it is.
        router.dispatch(key, args.dump(-1, ' ', false, util::Json::error_handler_t::replace),
                        std::move(reply));
        return;
    }
    // Service keys are checked against the calling window and origin before any handler runs; a
    // refusal replies with the check's text.
    if (auto allowed = check_service_call(capability, key, caller.window_label, caller.origin);
        !allowed) {
        reply(std::unexpected(allowed.error()));
        return;
    }
    services.call(key, args, std::move(reply));
}

std::string reply_envelope(const app::CommandResult& result) {
    util::Json envelope = util::Json::object();
    if (result) {
        envelope["ok"] = *result;
    } else {
        envelope["err"] = result.error();
    }
    return envelope.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

} // namespace varnholt::shell
