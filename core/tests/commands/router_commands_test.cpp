// The application's command table, through the router, with the shell's hooks faked.
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "session/state.h"

namespace varnholt::commands {
namespace {

using namespace session;

using util::Json;

struct NoEvents final : EventSink {
    void emit(const std::string&, const std::string&) override {}
};
struct NoMainThread final : MainThread {
    void post(std::function<void()> fn) override { fn(); }
};
struct RecordingTray final : TrayMenuHook {
    std::vector<std::vector<TrayItem>> calls;
    std::expected<void, std::string> update_tray_menu(const std::vector<TrayItem>& items) override {
        calls.push_back(items);
        return {};
    }
};
struct NoReveal final : RevealLauncher {
    std::expected<void, std::string> reveal(const std::string&) override { return {}; }
};

struct Services {
    AppState state;
    std::unique_ptr<Keychain> keychain = make_memory_keychain();
    NoEvents events;
    NoMainThread main_thread;
    RecordingTray tray;
    NoReveal reveal;
    AppServices services{state, *keychain, events, main_thread, tray, reveal};
    CommandRouter router;
    Services() { register_commands(router, services); }

    CommandResult call(std::string_view name, std::string_view args) {
        std::promise<CommandResult> done;
        auto reply = done.get_future();
        router.dispatch(name, args, [&done](CommandResult r) { done.set_value(std::move(r)); });
        return reply.get();
    }
};

TEST(Commands, UpdateTrayMenuRunsInlineAndHandsTheItemsToTheShell) {
    Services s;
    std::optional<CommandResult> reply;
    s.router.dispatch("update_tray_menu",
                      R"({"items":[{"file_id":"f1","name":"plan.txt"},{"file_id":"","name":"ü"}]})",
                      [&](CommandResult r) { reply = std::move(r); });
    ASSERT_TRUE(reply.has_value()); // answered before dispatch returned
    EXPECT_EQ(reply->value(), Json(nullptr));
    ASSERT_EQ(s.tray.calls.size(), 1u);
    ASSERT_EQ(s.tray.calls[0].size(), 2u);
    EXPECT_EQ(s.tray.calls[0][0].file_id, "f1");
    EXPECT_EQ(s.tray.calls[0][0].name, "plan.txt");
    EXPECT_EQ(s.tray.calls[0][1].file_id, "");
    EXPECT_EQ(s.tray.calls[0][1].name, "ü");

    // An element without its name refuses the whole call; the shell is not asked.
    EXPECT_EQ(
        s.call("update_tray_menu", R"({"items":[{"file_id":"f1","name":"a"},{"file_id":"f2"}]})")
            .error(),
        "invalid args `items` for command `update_tray_menu`: missing field `name`");
    EXPECT_EQ(
        s.call("update_tray_menu", R"({"items":["f1"]})").error(),
        R"(invalid args `items` for command `update_tray_menu`: invalid type: string "f1", expected struct TrayItem)");
    EXPECT_EQ(s.call("update_tray_menu", "{}").error(),
              "invalid args `items` for command `update_tray_menu`: command update_tray_menu "
              "missing required key items");
    EXPECT_EQ(s.tray.calls.size(), 1u);
}

TEST(Commands, StateCommandsWithoutAConnection) {
    Services s;
    EXPECT_EQ(s.call("disconnect", "{}").value(), Json(nullptr));
    EXPECT_EQ(s.call("disconnect", "{}").value(), Json(nullptr));
    EXPECT_EQ(s.call("cancel_upload", "{}").error(),
              "Not connected — please connect to your workspace first");
}

} // namespace
} // namespace varnholt::commands
