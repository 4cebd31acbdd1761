#include "util/time.h"

#include <limits>

#include <gtest/gtest.h>

namespace varnholt::util {
namespace {

TEST(Time, FormatsFractionWithShortestExactDigits) {
    // One UTC midnight plus twelve hours; the seconds count is what matters, not how it was
    // chosen.
    const std::int64_t noon = 1714564800; // 2024-05-01T12:00:00Z
    // Fractions print in groups of three digits, the fewest that show the value exactly. 1'500'000
    // ns needs six digits, 001500, because three would drop the 5, while 500'000'000 needs only
    // three.
    struct Case {
        std::uint32_t nanos;
        const char* z;
    } cases[] = {
        {0, "2024-05-01T12:00:00Z"},
        {500'000'000, "2024-05-01T12:00:00.500Z"},
        {1'500'000, "2024-05-01T12:00:00.001500Z"},
        {1, "2024-05-01T12:00:00.000000001Z"},
        {123'456'789, "2024-05-01T12:00:00.123456789Z"},
        {999'000, "2024-05-01T12:00:00.000999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339({noon, c.nanos}), c.z);
    }
    // PlusZero changes only the suffix; the fraction rule stays the same.
    EXPECT_EQ(format_rfc3339({noon, 0}, TimeSuffix::PlusZero), "2024-05-01T12:00:00+00:00");
    EXPECT_EQ(format_rfc3339({noon, 250'000'000}, TimeSuffix::PlusZero),
              "2024-05-01T12:00:00.250+00:00");
}

TEST(Time, RangeEndsAndNegativeSecondsRoundTrip) {
    EXPECT_EQ(format_rfc3339(min_time()), "0001-01-01T00:00:00Z");
    // max_time carries the full nine-digit fraction, so the upper end is the last nanosecond of
    // its second.
    EXPECT_EQ(format_rfc3339(max_time()), "9999-12-31T23:59:59.999999999Z");
    // Second −1 counts back from the epoch and lands on the last second of the previous day.
    EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59Z");
    for (const char* text :
         {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.5Z",
          "2000-02-29T00:00:00Z", "1600-03-01T01:02:03.000004Z"}) {
        auto t = parse_rfc3339(text);
        ASSERT_TRUE(t) << text << ": " << t.error();
        auto back = format_rfc3339(*t);
        // Each text must survive parse, format, parse unchanged, including the range ends and a
        // leap day.
        EXPECT_EQ(parse_rfc3339(back), t) << text;
    }
    // Half a second before the epoch is held as 500 ms past second −1, so it prints with three
    // fraction digits.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("1969-12-31T23:59:59.5Z")), "1969-12-31T23:59:59.500Z");
}

TEST(Time, ReadsAnyOffsetAndConvertsToUtc) {
    // The offset is subtracted to reach UTC, and that can cross a year end. A lower-case t and z
    // and a space separator are accepted, −00:00 counts as UTC, and fractions longer than nine
    // digits are cut to nine.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00-05:30", "2024-05-01T15:30:00Z"},
        {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
        {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
        {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
        {"2024-05-01T12:00:00.1Z", "2024-05-01T12:00:00.100Z"},
        {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
        {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.in);
        ASSERT_TRUE(t) << c.in << ": " << t.error();
        EXPECT_EQ(format_rfc3339(*t), c.out) << c.in;
    }
}

TEST(Time, RefusesMalformedAndOutOfRangeTexts) {
    // Refused: missing or short parts, a bare dot, offsets without a colon or minutes, and spaces
    // around the text. Also refused are impossible days such as a 29th of February in a non-leap
    // year, hour 24, second 60, an offset of 24:00, year 0, a sign before the year, and times
    // pushed out of range only once their offset is applied.
    for (const char* text : {"",
                             "2024-05-01",
                             "2024-05-01T12:00:00",
                             "2024-05-01T12:00Z",
                             "2024-5-01T12:00:00Z",
                             "2024-05-01T12:00:00.Z",
                             "2024-05-01T12:00:00+0200",
                             "2024-05-01T12:00:00+02",
                             "2024-05-01T12:00:00Z ",
                             " 2024-05-01T12:00:00Z",
                             "2024-02-30T00:00:00Z",
                             "2023-02-29T00:00:00Z",
                             "2024-13-01T00:00:00Z",
                             "2024-00-01T00:00:00Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T12:60:00Z",
                             "2024-05-01T12:00:60Z",
                             "2024-05-01T12:00:00+24:00",
                             "0000-01-01T00:00:00Z",
                             "0001-01-01T00:00:00+00:01",
                             "9999-12-31T23:59:59-00:01",
                             "+2024-05-01T12:00:00Z",
                             "2024-05-01T12:00:00ZZ"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

TEST(Time, CheckedArithmeticStaysInRange) {
    // t is one nanosecond short of a whole second, so adding one nanosecond carries into the next
    // second with a zero fraction.
    const UtcTime t{1714564800, 999'999'999};
    EXPECT_EQ(add_seconds(t, 8 * 3600), (UtcTime{1714564800 + 8 * 3600, 999'999'999}));
    EXPECT_EQ(add_nanos(t, 1), (UtcTime{1714564801, 0}));
    EXPECT_EQ(add_nanos({10, 0}, -1), (UtcTime{9, 999'999'999}));
    // Taking 2'000'000'005 ns from {10, 5} cancels the 5 ns and removes two whole seconds, leaving
    // {8, 0}.
    EXPECT_EQ(add_nanos({10, 5}, -2'000'000'005), (UtcTime{8, 0}));
    // Results past either range end fail rather than wrap, and so do shifts whose int64 addition
    // would itself overflow.
    EXPECT_FALSE(add_seconds(max_time(), 1));
    EXPECT_FALSE(add_nanos(max_time(), 1));
    EXPECT_FALSE(add_seconds(min_time(), -1));
    EXPECT_FALSE(add_seconds(t, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(add_seconds(t, std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(add_seconds(max_time(), 0), max_time());

    EXPECT_EQ(diff_nanos({2, 0}, {1, 500'000'000}), 500'000'000);
    EXPECT_EQ(diff_nanos({1, 500'000'000}, {2, 0}), -500'000'000);
    // The full range in nanoseconds exceeds int64, so the difference saturates at the int64 limits
    // in both directions.
    EXPECT_EQ(diff_nanos(max_time(), min_time()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(diff_nanos(min_time(), max_time()), std::numeric_limits<std::int64_t>::min());
}

} // namespace
} // namespace varnholt::util
