#include "gtk/drag_model.h"

#include <gtest/gtest.h>

#include "gtk/drop.h"

namespace varnholt::shell::gtk {
namespace {

// What the page hears for a run of GTK signals: "m" motion, "l" leave (its idle check runs at
// "i"), "d" the drop signal, "r" the dropped data arriving.
std::vector<std::string> heard(std::string_view signals) {
    DragTracker t;
    std::vector<std::string> out;
    bool idle_asked = false;
    for (char s : signals) {
        switch (s) {
        case 'm':
            out.emplace_back(drag_kind_name(t.motion()));
            break;
        case 'l':
            idle_asked = t.leave() || idle_asked;
            break;
        case 'i':
            if (idle_asked) {
                idle_asked = false;
                if (auto k = t.settle()) {
                    out.emplace_back(drag_kind_name(*k));
                }
            }
            break;
        case 'd':
            t.drop_started();
            break;
        case 'r':
            out.emplace_back(drag_kind_name(t.dropped()));
            break;
        }
    }
    return out;
}

using Kinds = std::vector<std::string>;

TEST(DragTracker, AsThePageHearsIt) {
    // The first motion enters, later ones are "over".
    EXPECT_EQ(heard("mmm"), (Kinds{"enter", "over", "over"}));
    // Taken away: the leave arrives once the loop is idle.
    EXPECT_EQ(heard("mmli"), (Kinds{"enter", "over", "leave"}));
    // GTK's leave just before a drop is cancelled by it: no leave is heard, and the data ends it.
    EXPECT_EQ(heard("mmldir"), (Kinds{"enter", "over", "drop"}));
    // Back over the window before the idle: still the same drag.
    EXPECT_EQ(heard("mlmi"), (Kinds{"enter", "over"}));
    // After a drop or a leave the next drag enters anew.
    EXPECT_EQ(heard("mldirmlim"), (Kinds{"enter", "drop", "enter", "leave", "enter"}));
    // A leave without an enter (a drag that was WebKit's) is not heard.
    EXPECT_EQ(heard("li"), Kinds{});
}

TEST(DragPayload, KindAndPathsInTheOrderGiven) {
    EXPECT_EQ(drag_payload(DragKind::Enter), R"({"kind":"enter","paths":[]})");
    EXPECT_EQ(drag_payload(DragKind::Drop, {"/tmp/b", "/tmp/a \"q\""}),
              R"({"kind":"drop","paths":["/tmp/b","/tmp/a \"q\""]})");
    // Bytes that are not UTF-8 arrive replaced, never as a broken event.
    EXPECT_EQ(drag_payload(DragKind::Drop, {"/tmp/\xff"}),
              "{\"kind\":\"drop\",\"paths\":[\"/tmp/\xEF\xBF\xBD\"]}");
}

TEST(LocalPaths, OnlyFileUrisInOrderDecoded) {
    EXPECT_EQ(local_paths({"file:///home/a/z%20z.txt", "https://example.invalid/x", "file:///b",
                           "not a uri", "file:///home/%C3%A9"}),
              (std::vector<std::string>{"/home/a/z z.txt", "/b", "/home/é"}));
}

} // namespace
} // namespace varnholt::shell::gtk
