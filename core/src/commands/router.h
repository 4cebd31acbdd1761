#pragma once
// Transport-agnostic command router: dispatch(name, args_json, reply). The shell's bridge and the
// headless host call it with the JSON the page sends; core tests call it directly.
// Inline commands (get_telemetry, set_telemetry, the shell's update_tray_menu) run on the caller's
// thread; every other command runs as one task on the pool. No exception escapes: a throw becomes
// the reply text.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "session/command_result.h"

namespace varnholt::commands {

using session::CommandResult;
using ReplyFn = std::function<void(CommandResult)>;

class Router {
  public:
    virtual ~Router() = default;
    virtual void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) = 0;
};

} // namespace varnholt::commands
