// The tray menu's command, added to the core's router as the shell and the headless host add it.
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tray_menu.h"
#include "support/command_host.h"

namespace varnholt::platform {
namespace {

using session::CommandResult;

// Stores each call as file_id/name pairs so the test can compare whole calls; it never fails.
struct RecordingTray final : TrayMenuHook {
    std::vector<std::vector<std::pair<std::string, std::string>>> calls;
    std::expected<void, std::string> update_tray_menu(const std::vector<TrayItem>& items) override {
        auto& call = calls.emplace_back();
        for (const TrayItem& item : items)
            call.emplace_back(item.file_id, item.name);
        return {};
    }
};

TEST(TrayMenu, UpdateRunsInlineAndHandsTheItemsToTheTray) {
    test::CommandHost<> host;
    RecordingTray tray;
    add_update_tray_menu(host.router, tray);
    std::optional<CommandResult> reply;
    // The reply is set only through this callback, so reply holding a value after dispatch returns
    // shows that the command ran inline.
    host.router.dispatch(
        "update_tray_menu",
        R"({"items":[{"file_id":"f1","name":"plan.txt"},{"file_id":"","name":"ü"}]})",
        [&](CommandResult r) { reply = std::move(r); });
    ASSERT_TRUE(reply.has_value()); // answered before dispatch returned
    EXPECT_EQ(*reply, CommandResult(util::Json(nullptr)));
    using Items = std::vector<std::pair<std::string, std::string>>;
    // An empty file_id is accepted; the reader checks only that both fields are present.
    const std::vector<Items> expected{Items{{"f1", "plan.txt"}, {"", "ü"}}};
    EXPECT_EQ(tray.calls, expected);

    // An element without its name refuses the whole call; the tray is not asked.
    EXPECT_EQ(
        host.call("update_tray_menu", R"({"items":[{"file_id":"f1","name":"a"},{"file_id":"f2"}]})")
            .error(),
        "invalid args `items` for command `update_tray_menu`: missing field `name`");
    EXPECT_EQ(
        host.call("update_tray_menu", R"({"items":["f1"]})").error(),
        R"(invalid args `items` for command `update_tray_menu`: invalid type: string "f1", expected struct TrayItem)");
    EXPECT_EQ(host.call("update_tray_menu", "{}").error(),
              "invalid args `items` for command `update_tray_menu`: command update_tray_menu "
              "missing required key items");
    // Still one call: none of the three refused calls above reached the tray.
    EXPECT_EQ(tray.calls.size(), 1u);
}

} // namespace
} // namespace varnholt::platform
