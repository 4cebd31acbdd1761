/*
 * Checks telemetry consent stored in .config/varnholt/telemetry.txt under HOME. Reading trims
 * surrounding whitespace, including a no-break space and line ends, but keeps case and does not
 * validate. Setting accepts only exact values such as "on" and "off" and leaves the file unchanged
 * when it refuses.
 */
#include "session/consent.h"

#include <gtest/gtest.h>

#include "session/config_test_support.h"

namespace varnholt::session {
namespace {

using test::read_file;
using test::TempHome;
using test::write_file;

std::filesystem::path consent_file(const TempHome& home) {
    return home.dir() / ".config" / "varnholt" / "telemetry.txt";
}

TEST(Consent, ReadingTable) {
    struct Case {
        std::optional<std::string> content; // nullopt: no file
        std::string answer;
    };
    // "ON" and "yes" come back exactly as written. An invalid byte after "on" makes the whole
    // answer empty.
    const Case cases[] = {
        {"on", "on"},   {"on\n", "on"}, {" on ", "on"},     {"\u00a0off\r\n", "off"}, {"ON", "ON"},
        {"yes", "yes"}, {"", ""},       {std::nullopt, ""}, {"on\xff", ""},
    };
    for (const auto& c : cases) {
        // A fresh home per case, so no file carries into the next.
        TempHome home;
        if (c.content) {
            write_file(consent_file(home), *c.content);
        }
        EXPECT_EQ(read_telemetry_consent(), c.answer) << c.content.value_or("(none)");
        EXPECT_EQ(to_reply(get_telemetry()), util::Json(c.answer));
    }
}

TEST(Consent, SetWritesExactlyTheValue) {
    TempHome home;
    ASSERT_FALSE(std::filesystem::exists(home.dir() / ".config"));
    EXPECT_EQ(to_reply(set_telemetry("off")), util::Json(nullptr));
    EXPECT_EQ(read_file(consent_file(home)), "off");
    EXPECT_EQ(to_reply(set_telemetry("on")), util::Json(nullptr));
    EXPECT_EQ(read_file(consent_file(home)), "on");
    EXPECT_EQ(to_reply(get_telemetry()), util::Json("on"));

    // Any extra space, line end, capital letter or empty value is refused with the same text.
    for (const char* bad : {"on ", "On", "", "off\n"}) {
        EXPECT_EQ(to_reply(set_telemetry(bad)).error(), "invalid consent value") << bad;
    }
    EXPECT_EQ(read_file(consent_file(home)), "on");
}

TEST(Consent, FolderThatCannotBeMadeRepliesWithItsText) {
    TempHome home;
    // A file at .config makes the folder impossible to create. The reply must carry the
    // filesystem's error, not the validation text, and reading still finds no consent.
    write_file(home.dir() / ".config", "a file where a folder belongs");
    auto result = to_reply(set_telemetry("on"));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_NE(result.error(), "invalid consent value");
    EXPECT_EQ(read_telemetry_consent(), "");
}

} // namespace
} // namespace varnholt::session
