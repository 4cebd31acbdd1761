#pragma once
// The command table behind a router, with quiet stand-ins for the shell's services: tests call
// commands by name with the JSON the page sends and wait for the one reply.
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_router.h"
#include "app/commands.h"
#include "app/keychain.h"
#include "app/state.h"

namespace varnholt::test {

struct NoEvents final : app::EventSink {
    void emit(const std::string&, const std::string&) override {}
};
struct InlineMainThread final : app::MainThread {
    void post(std::function<void()> fn) override { fn(); }
};
struct NoTray final : app::TrayMenuHook {
    std::expected<void, std::string> update_tray_menu(const std::vector<app::TrayItem>&) override {
        return {};
    }
};
struct NoReveal final : app::RevealLauncher {
    std::expected<void, std::string> reveal(const std::string&) override { return {}; }
};

template <typename Sink = NoEvents> struct CommandHost {
    app::AppState state;
    std::unique_ptr<app::Keychain> keychain = app::make_memory_keychain();
    Sink events;
    InlineMainThread main_thread;
    NoTray tray;
    NoReveal reveal;
    app::AppServices services{state, *keychain, events, main_thread, tray, reveal};
    app::CommandRouter router;
    CommandHost() { app::register_commands(router, services); }

    // Dispatches and hands back the reply to come, for a test that bounds its wait.
    std::future<app::CommandResult> start(std::string_view name, std::string_view args) {
        auto done = std::make_shared<std::promise<app::CommandResult>>();
        auto reply = done->get_future();
        router.dispatch(name, args,
                        [done](app::CommandResult r) { done->set_value(std::move(r)); });
        return reply;
    }
    app::CommandResult call(std::string_view name, std::string_view args) {
        return start(name, args).get();
    }
    app::CommandResult call(std::string_view name, const char* args) {
        return call(name, std::string_view(args));
    }
    app::CommandResult call(std::string_view name, const std::string& args) {
        return call(name, std::string_view(args));
    }
    app::CommandResult call(std::string_view name, const util::Json& args) {
        return call(name, std::string_view(args.dump()));
    }
};

}  // namespace varnholt::test
