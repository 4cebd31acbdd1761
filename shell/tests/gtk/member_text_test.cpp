/*
 * Checks that plain_member_text draws each hidden or control character in the table as a [U+XXXX]
 * marker, leaves visible text as it is and turns invalid UTF-8 into U+FFFD. It also checks that
 * tray_menu_for draws its check-in labels the same way. The first test walks a table of labelled
 * cases. The second reads labels at fixed menu positions, where names are first cut to 40 bytes
 * and then wrapped in the isolate marks U+2068 and U+2069.
 */
#include "gtk/member_text.h"

#include <gtest/gtest.h>

#include "gtk/tray_model.h"

namespace varnholt::shell::gtk {
namespace {

// The page's own table (member-text.test.tsx): the tray and the notices show what the page shows.
TEST(MemberText, HiddenCharactersAreDrawnAsTheirMarkers) {
    // `what` is streamed after each failed expectation, so a failing row names itself in the test
    // output.
    struct Case {
        const char* what;
        std::string name, shown;
    } cases[] = {
        {"a right-to-left override", "invoice_2026\u202Efdp.sh", "invoice_2026[U+202E]fdp.sh"},
        {"zero-width space, joiner and non-joiner", "re\u200Bport\u200C.p\u200Ddf",
         "re[U+200B]port[U+200C].p[U+200D]df"},
        {"a display name with a trailing zero-width space", "Alice\u200B", "Alice[U+200B]"},
        {"a line feed and a carriage return", "a\nBeing edited by Bob\r",
         "a[U+000A]Being edited by Bob[U+000D]"},
        {"line and paragraph separators", "one\u2028two\u2029", "one[U+2028]two[U+2029]"},
        {"embeddings, isolates and marks",
         "\u202Ax\u202B\u2066y\u2067\u2068z\u2069\u200E\u200F\u061C",
         "[U+202A]x[U+202B][U+2066]y[U+2067][U+2068]z[U+2069][U+200E][U+200F][U+061C]"},
        {"C0, DEL and C1 controls", std::string("\0\x1B[31m\x7F\u0085\u009B", 11),
         "[U+0000][U+001B][31m[U+007F][U+0085][U+009B]"},
        {"a byte-order mark, a word joiner and a soft hyphen", "\uFEFFa\u2060b\u00ADc",
         "[U+FEFF]a[U+2060]b[U+00AD]c"},
        {"a character outside the first plane", "tag\U000E0041", "tag[U+E0041]"},
        {"a combining grapheme joiner and a variation selector", "rep\u034Fort.pdf\uFE00",
         "rep[U+034F]ort.pdf[U+FE00]"},
        {"Hangul fillers, inherent Khmer vowels, Mongolian selectors",
         "\u115F\u1160\u3164\uFFA0a\u17B4\u17B5\u180B\u180F",
         "[U+115F][U+1160][U+3164][U+FFA0]a[U+17B4][U+17B5][U+180B][U+180F]"},
        {"a holder posing with a grapheme joiner", "Alice\u034F", "Alice[U+034F]"},
        {"reserved and supplementary ignorables",
         "\uFFF0\U0001BCA0\U0001D173\U000E0000\U000E0100\U000E0FFF",
         "[U+FFF0][U+1BCA0][U+1D173][U+E0000][U+E0100][U+E0FFF]"},
        {"the neighbours of ignorable ranges are drawn",
         "\u034E\u0350\u115E\u1161\u17B3\u17B6\uFDFF\uFE10\U000E1000",
         "\u034E\u0350\u115E\u1161\u17B3\u17B6\uFDFF\uFE10\U000E1000"},
        {"plain names stay as they are", "R\u00E9sum\u00E9 \u2013 \u6771\u4EAC \u2713 (final).pdf",
         "R\u00E9sum\u00E9 \u2013 \u6771\u4EAC \u2713 (final).pdf"},
        {"right-to-left letters are no hidden characters", "\u05E9\u05DC\u05D5\u05DD.txt",
         "\u05E9\u05DC\u05D5\u05DD.txt"},
        {"invalid UTF-8 reads as U+FFFD",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"the empty text", "", ""},
    };
    // EXPECT rather than ASSERT, so every row is checked and reported even after one fails.
    for (const auto& c : cases) {
        EXPECT_EQ(plain_member_text(c.name), c.shown) << c.what;
    }
}

TEST(MemberText, TrayItemsShowTheShortenedNameIsolatedWithItsMarkers) {
    // 39 one-byte letters plus the three-byte UTF-8 override make 42 bytes before "fdp.sh", so a
    // 40-byte cut falls inside the override and the whole character is dropped.
    const std::string long_name = std::string(39, 'a') + "\u202E" + "fdp.sh";
    // The check-in items start at index 7, after header, separator, show, hide, refresh, separator
    // and the active-edits header.
    TrayMenu menu = tray_menu_for({{"f1", "invoice_2026\u202Efdp.sh"}, {"f2", long_name}});
    EXPECT_EQ(menu[7].label, "Check in: \u2068invoice_2026[U+202E]fdp.sh\u2069");
    // Cut at 40 bytes of the stored name (the override does not fit), then drawn.
    EXPECT_EQ(menu[8].label, "Check in: \u2068" + std::string(39, 'a') + "\u2026\u2069");
    // 37 letters plus the three-byte override end exactly at byte 40, so the override survives the
    // cut, is drawn as its marker, and the ellipsis follows because text remains.
    const std::string cut_after = std::string(37, 'a') + "\u202E" + "fdp.sh";
    EXPECT_EQ(tray_menu_for({{"f3", cut_after}})[7].label,
              "Check in: \u2068" + std::string(37, 'a') + "[U+202E]\u2026\u2069");
}

} // namespace
} // namespace varnholt::shell::gtk
