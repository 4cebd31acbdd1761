#pragma once
// The command table behind a router, with quiet stand-ins for the shell's services: tests call
// commands by name with the JSON the page sends and wait for the one reply.
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_router.h"
#include "commands/commands.h"
#include "session/keychain.h"
#include "session/state.h"

namespace varnholt::test {

struct NoEvents final : session::EventSink {
    void emit(const std::string&, const std::string&) override {}
};
struct NoReveal final : session::RevealLauncher {
    std::expected<void, std::string> reveal(const std::string&) override { return {}; }
};

template <typename Sink = NoEvents, typename Launcher = NoReveal> struct CommandHost {
    session::AppState state;
    std::unique_ptr<session::Keychain> keychain = session::make_memory_keychain();
    Sink events;
    Launcher reveal;
    commands::AppServices services{state, *keychain, events, reveal};
    commands::CommandRouter router;
    CommandHost() { commands::register_commands(router, services); }
    // On a state the test holds already (copies share its lock and Connection).
    explicit CommandHost(const session::AppState& shared) : state(shared) {
        commands::register_commands(router, services);
    }

    // Dispatches and hands back the reply to come, for a test that bounds its wait.
    std::future<session::CommandResult> start(std::string_view name, std::string_view args) {
        auto done = std::make_shared<std::promise<session::CommandResult>>();
        auto reply = done->get_future();
        router.dispatch(name, args,
                        [done](session::CommandResult r) { done->set_value(std::move(r)); });
        return reply;
    }
    session::CommandResult call(std::string_view name, std::string_view args) {
        return start(name, args).get();
    }
    session::CommandResult call(std::string_view name, const char* args) {
        return call(name, std::string_view(args));
    }
    session::CommandResult call(std::string_view name, const std::string& args) {
        return call(name, std::string_view(args));
    }
    session::CommandResult call(std::string_view name, const util::Json& args) {
        return call(name, std::string_view(args.dump()));
    }
};

} // namespace varnholt::test
