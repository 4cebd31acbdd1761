/*
 * Tests the tray menu model and the tray's click handling. It checks the fixed items every menu
 * has, the section listing active edits, the cutting of names to 40 bytes and the doubling of
 * underscores. It then checks how menu events and icon events drive a window through the
 * WindowControl interface. FakeWindow records each call and tracks its visibility, so the tests
 * compare call sequences. TrayActions bundles the window pointer with the emit and quit callbacks
 * that on_tray_menu_event uses.
 */
#include "gtk/tray_model.h"

#include <gtest/gtest.h>

namespace varnholt::shell::gtk {
namespace {

// Flattens a menu into its ids, with each separator as "-", so a whole layout compares as one
// vector.
std::vector<std::string> ids(const TrayMenu& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu) {
        out.push_back(i.separator ? "-" : i.id);
    }
    return out;
}

// Both menus share one layout. Only the list-based menu carries the quit accelerator, as checked
// below.
TEST(TrayMenu, EmptyListAndFirstMenuDifferOnlyInQuitAccelerator) {
    const std::vector<std::string> expected{"header", "-", "show", "hide", "refresh", "-", "quit"};
    TrayMenu first = first_tray_menu();
    TrayMenu empty = tray_menu_for({});
    EXPECT_EQ(ids(first), expected);
    EXPECT_EQ(ids(empty), expected);
    EXPECT_FALSE(first[0].enabled);
    EXPECT_EQ(first[0].label, "Varnholt");
    // Index 4 is "refresh" in the expected layout.
    EXPECT_EQ(first[4].accelerator, "CmdOrCtrl+R");
    EXPECT_EQ(first.back().accelerator, std::nullopt);
    EXPECT_EQ(empty.back().accelerator, "CmdOrCtrl+Q");
    EXPECT_EQ(empty.back().label, "Quit Varnholt");
}

// With 12 items the menu has 5 fixed entries, a separator and the header, ten check-in items, then
// a separator and quit: 19 entries in all.
TEST(TrayMenu, TwelveItemsCountAllAndListTheFirstTen) {
    std::vector<TrayItem> items;
    for (int i = 0; i < 12; ++i) {
        items.push_back({"id" + std::to_string(i), "file" + std::to_string(i)});
    }
    TrayMenu menu = tray_menu_for(items);
    auto got = ids(menu);
    ASSERT_EQ(got.size(), 5u + 2u + 10u + 2u);
    EXPECT_EQ(got[5], "-");
    EXPECT_EQ(menu[6].id, "active_header");
    // The header counts all 12 edits even though only ten are listed.
    EXPECT_EQ(menu[6].label, "Your active edits (12)");
    EXPECT_FALSE(menu[6].enabled);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(menu[7 + i].id, "checkin:id" + std::to_string(i));
        EXPECT_EQ(menu[7 + i].label, "Check in: \u2068file" + std::to_string(i) + "\u2069");
        EXPECT_TRUE(menu[7 + i].enabled);
    }
    EXPECT_EQ(got[17], "-");
    EXPECT_EQ(got[18], "quit");
}

// A name longer than 40 bytes is cut back to a character boundary and gets a trailing ellipsis; a
// name of 40 bytes or fewer stays whole.
TEST(TrayMenu, NamesAreCutAtFortyBytesOnACharacterBoundary) {
    const std::string a40(40, 'a');
    const std::string two = "\xC3\xA9"; // é, two bytes
    struct Case {
        std::string name, shown;
    } cases[] = {
        {a40, a40},
        {a40 + "b", a40 + "\u2026"},
        // bytes 40 and 41 are one two-byte character: it goes whole
        {std::string(39, 'a') + two + "z", std::string(39, 'a') + "\u2026"},
        // 40 bytes ending in a complete multi-byte character stay whole
        {std::string(38, 'a') + two, std::string(38, 'a') + two},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_tray_name(c.name), c.shown) << c.name;
    }
}

// Each underscore becomes two, so the runs of 1, 2 and 1 in "my_file__v2_" become 2, 4 and 2 and
// GTK draws them literally rather than as mnemonic marks.
TEST(TrayMenu, UnderscoresAreDoubledForGtk) {
    EXPECT_EQ(escape_mnemonic("Check in: my_file__v2_"), "Check in: my__file____v2__");
    EXPECT_EQ(escape_mnemonic("plain"), "plain");
}

// A WindowControl that logs the calls made on it instead of touching a real window.
struct FakeWindow : WindowControl {
    bool present = true;
    // std::nullopt stands for a visibility query that failed.
    std::optional<bool> visible = true;
    std::vector<std::string> calls;
    bool exists() const override { return present; }
    std::optional<bool> is_visible() const override { return visible; }
    // show and hide update `visible`, so a following toggle sees the state they left.
    void show() override {
        calls.push_back("show");
        visible = true;
    }
    void hide() override {
        calls.push_back("hide");
        visible = false;
    }
    void unminimize() override { calls.push_back("unminimize"); }
    void focus() override { calls.push_back("focus"); }
};

// The emit callback logs how many window calls had been made at that moment. "before 0" and then
// "before 2" therefore prove that each emit precedes that event's show and focus.
TEST(TrayClicks, MenuItemsEmitBeforeBringingTheWindowForward) {
    FakeWindow window;
    std::vector<std::string> log;
    bool quit = false;
    TrayActions actions{&window,
                        [&](const std::string& e, const std::string& p) {
                            log.push_back(e + " " + p + " before " +
                                          std::to_string(window.calls.size()));
                        },
                        [&] { quit = true; }};

    on_tray_menu_event("checkin:", actions);
    on_tray_menu_event("refresh", actions);
    EXPECT_EQ(log, (std::vector<std::string>{"tray_checkin \"\" before 0",
                                             "tray_refresh null before 2"}));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));

    window.calls.clear();
    // show also unminimizes before focusing; hide only hides; an unknown id does nothing.
    on_tray_menu_event("show", actions);
    on_tray_menu_event("hide", actions);
    on_tray_menu_event("nonsense", actions);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus", "hide"}));
    EXPECT_FALSE(quit);
    on_tray_menu_event("quit", actions);
    EXPECT_TRUE(quit);

    // Without a window the event is still emitted, but no window call is made.
    window.present = false;
    window.calls.clear();
    on_tray_menu_event("checkin:f1", actions);
    EXPECT_EQ(log.back(), "tray_checkin \"f1\" before 0");
    EXPECT_TRUE(window.calls.empty());
}

// Only a left-button click released toggles the window. The first release hides the visible
// window, and the second shows it again with unminimize and focus.
TEST(TrayClicks, LeftReleaseTogglesEverythingElseIsIgnored) {
    FakeWindow window;
    const TrayIconEvent release{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up};
    on_tray_icon_event(release, window);
    on_tray_icon_event(release, window);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show", "unminimize", "focus"}));

    window.calls.clear();
    for (auto e :
         {TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down},
          TrayIconEvent{TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up},
          TrayIconEvent{TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
          TrayIconEvent{TrayIconEventKind::Enter}, TrayIconEvent{TrayIconEventKind::Move}}) {
        on_tray_icon_event(e, window);
    }
    EXPECT_TRUE(window.calls.empty());

    // A failed visibility query counts as hidden, so the toggle shows the window.
    window.visible = std::nullopt; // the question fails: show
    on_tray_icon_event(release, window);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

} // namespace
} // namespace varnholt::shell::gtk
