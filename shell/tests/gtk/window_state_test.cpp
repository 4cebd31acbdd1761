/*
 * Tests how window geometry and theme are stored in small files and read back.
 * save_window_geometry keeps one entry per window name in a shared JSON object.
 * load_window_geometry reads a single entry and returns none for anything it cannot read.
 * fit_to_screen raises each side to a minimum and drops a saved position that overlaps no monitor.
 * describe flattens an optional geometry into text such as "1300x900@40,-20 maximized", so
 * expected outcomes read as strings.
 */
#include "gtk/window_state.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json.h"

namespace varnholt::shell::gtk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes the exact bytes given, replacing any earlier content.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A position is shown only when both coordinates are present, matching the loader's rule that a
// position needs both.
std::string describe(const std::optional<WindowGeometry>& g) {
    if (!g) {
        return "none";
    }
    std::ostringstream s;
    s << g->width << "x" << g->height;
    if (g->x && g->y) {
        s << "@" << *g->x << "," << *g->y;
    }
    if (g->maximized) {
        s << " maximized";
    }
    return s.str();
}

TEST(WindowState, SavedGeometryComesBackAndOtherWindowsAreKept) {
    TempDir dir;
    // The "config" folder does not exist yet, so the save must create it.
    const fs::path file = dir.path() / "config" / ".window-state.json"; // its folder is made
    ASSERT_TRUE(save_window_geometry(file, "main", {1300, 900, 40, -20, false}));
    ASSERT_TRUE(save_window_geometry(file, "other", {900, 700, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(describe(load_window_geometry(file, "main")), "1300x900@40,-20");
    EXPECT_EQ(describe(load_window_geometry(file, "other")), "900x700 maximized");
    // Saving one window again replaces its entry only.
    ASSERT_TRUE(save_window_geometry(file, "main", {1000, 800, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(describe(load_window_geometry(file, "main")), "1000x800 maximized");
    EXPECT_EQ(describe(load_window_geometry(file, "other")), "900x700 maximized");
    EXPECT_EQ(describe(load_window_geometry(file, "absent")), "none");
}

// Cases that are not JSON, have the wrong shape, a missing, zero, negative, string, fractional or
// huge size all load as none. A lone x, or a y far out of range, loses only the position, and
// maximized:1 reads as not maximized.
TEST(WindowState, AnUnreadableEntryIsNoneAndAnUnreadableFileIsReplacedOnSave) {
    TempDir dir;
    const fs::path file = dir.path() / ".window-state.json";
    EXPECT_EQ(describe(load_window_geometry(file, "main")), "none"); // no file yet
    struct Case {
        const char* text;
        const char* loaded;
    } cases[] = {
        {"not json", "none"},
        {R"(["main"])", "none"},
        {R"({"main":[1200,800]})", "none"},
        {R"({"main":{"width":1200}})", "none"},
        {R"({"main":{"width":0,"height":800}})", "none"},
        {R"({"main":{"width":1200,"height":-1}})", "none"},
        {R"({"main":{"width":"1200","height":800}})", "none"},
        {R"({"main":{"width":1200.5,"height":800}})", "none"},
        {R"({"main":{"width":2000000,"height":800}})", "none"},
        // A position needs both coordinates; a flag that is not true is false.
        {R"({"main":{"width":1200,"height":800,"x":10}})", "1200x800"},
        {R"({"main":{"width":1200,"height":800,"x":10,"y":5000000}})", "1200x800"},
        {R"({"main":{"width":1200,"height":800,"x":-10,"y":20,"maximized":1}})", "1200x800@-10,20"},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        EXPECT_EQ(describe(load_window_geometry(file, "main")), c.loaded) << c.text;
    }
    // A file that cannot be read does not block saving: it is overwritten with a fresh object.
    write_text(file, "not json");
    ASSERT_TRUE(save_window_geometry(file, "main", {1200, 800, 1, 2, false}));
    EXPECT_EQ(describe(load_window_geometry(file, "main")), "1200x800@1,2");
}

// A 1200x800 window at (-1100,-700) spans [-1100,100) x [-700,100) and overlaps the first
// monitor's corner [0,100) x [0,100). At (-1200,0) it ends at x=0, the exclusive edge, so it
// overlaps nothing.
TEST(WindowState, FitToScreenKeepsTheMinimumSizeAndDropsAPositionOffEveryMonitor) {
    // Two monitors side by side, the second lower: [0,1920) x [0,1080) and [1920,3200) x
    // [200,1224).
    const std::vector<ScreenArea> two = {{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};
    struct Case {
        WindowGeometry saved;
        std::vector<ScreenArea> monitors;
        const char* fitted;
    } cases[] = {
        {{1200, 800, 100, 50, false}, two, "1200x800@100,50"},
        {{1200, 800, 2500, 300, false}, two, "1200x800@2500,300"},     // on the second monitor
        {{1200, 800, -1100, -700, false}, two, "1200x800@-1100,-700"}, // a corner still shows
        {{1200, 800, 5000, 100, false}, two, "1200x800"},              // right of both
        {{1200, 800, -1200, 0, false}, two, "1200x800"},   // ends where the first begins
        {{1200, 800, 2000, -800, false}, two, "1200x800"}, // above the second, off the first
        {{1200, 800, 0, 1224, false}, two, "1200x800"},    // below both
        {{1200, 800, 100, 50, false}, {}, "1200x800"},     // no monitor known
        {{1200, 800, 2147483000, 2147483000, false}, two, "1200x800"}, // no overflow
        // Never smaller than 800 x 600, each side on its own.
        {{300, 200, 10, 10, true}, two, "800x600@10,10 maximized"},
        {{1000, 500, std::nullopt, std::nullopt, false}, two, "1000x600"},
        {{700, 900, std::nullopt, std::nullopt, false}, two, "800x900"},
    };
    // 800 and 600 are the minimum width and height. Raising a side keeps the position and the
    // maximized flag, as the 300x200 case shows.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(fit_to_screen(c.saved, 800, 600, c.monitors)), c.fitted)
            << describe(c.saved);
    }
}

// The theme file is read back as Dark or Light. An empty file, a capitalised, padded or partial
// word, or any other word loads as none.
TEST(WindowState, TheSavedThemeComesBackAndAnythingElseIsNone) {
    TempDir dir;
    const fs::path file = dir.path() / "config" / ".window-theme"; // its folder is made
    EXPECT_EQ(load_window_theme(file), std::nullopt);              // none saved yet
    ASSERT_TRUE(save_window_theme(file, WindowTheme::Dark));
    EXPECT_EQ(load_window_theme(file), WindowTheme::Dark);
    ASSERT_TRUE(save_window_theme(file, WindowTheme::Light));
    EXPECT_EQ(load_window_theme(file), WindowTheme::Light);
    for (const char* text : {"", "Dark\n", "dark-ish\n", " dark\n", "system\n"}) {
        write_text(file, text);
        EXPECT_EQ(load_window_theme(file), std::nullopt) << text;
    }
}

} // namespace
} // namespace varnholt::shell::gtk
