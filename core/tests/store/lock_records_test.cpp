/*
 * Pins the stored bytes of lock files and lock history lines, and checks the readers against them.
 * new_timed_lock and new_indefinite_lock build a lock from an explicit now, lock_file_json writes
 * it as two-space indented JSON, and read_lock_file reads it back. History entries become
 * single-line JSON through history_entry_json and are read back by read_history_entry. In every
 * round trip shown, the value read back equals the one written. lock_is_expired judges expiry
 * against a time the caller passes in. Both readers take an object or a positional array; the
 * cases below list what each refuses.
 */
#include <limits>

#include <gtest/gtest.h>

#include "store/lock_records.h"

using namespace varnholt;
using namespace varnholt::store;

namespace {

// value() makes a malformed literal fail the test instead of yielding some default time.
util::UtcTime at(std::string_view text) {
    return util::parse_rfc3339(text).value();
}

} // namespace

TEST(LockRecords, StoredLockBodiesAreByteExact) {
    const LockFile indefinite =
        new_indefinite_lock("0a1b2c3d4e5f", "Ana \"A\" M\u00fcller", at("2024-05-01T12:00:00Z"));
    // An indefinite lock writes expires_at as an explicit null rather than leaving the member out.
    EXPECT_EQ(*lock_file_json(indefinite), "{\n"
                                           "  \"file_id\": \"0a1b2c3d4e5f\",\n"
                                           "  \"locked_by\": \"Ana \\\"A\\\" M\u00fcller\",\n"
                                           "  \"locked_at\": \"2024-05-01T12:00:00Z\",\n"
                                           "  \"expires_at\": null,\n"
                                           "  \"lock_type\": \"indefinite\",\n"
                                           "  \"version\": 1\n"
                                           "}");

    // 8 hours after 12:00:00.5 gives 20:00:00.5. The fraction is written as .500, while the
    // whole-second time above has no fraction.
    auto timed = new_timed_lock("abc", "Bo", 8, at("2024-05-01T12:00:00.5Z"));
    ASSERT_TRUE(timed.has_value());
    EXPECT_EQ(*lock_file_json(*timed), "{\n"
                                       "  \"file_id\": \"abc\",\n"
                                       "  \"locked_by\": \"Bo\",\n"
                                       "  \"locked_at\": \"2024-05-01T12:00:00.500Z\",\n"
                                       "  \"expires_at\": \"2024-05-01T20:00:00.500Z\",\n"
                                       "  \"lock_type\": \"timed\",\n"
                                       "  \"version\": 1\n"
                                       "}");
    // Reading each body back gives a value equal to the one written, the fraction and the null
    // expiry included.
    EXPECT_EQ(*read_lock_file(*lock_file_json(*timed)), *timed);
    EXPECT_EQ(*read_lock_file(*lock_file_json(indefinite)), indefinite);
}

TEST(LockRecords, ExpiryKeepsFiveMinutesOfGrace) {
    const LockFile lock = *new_timed_lock("f", "Bo", 8, at("2024-05-01T12:00:00Z"));
    EXPECT_EQ(lock.locked_at, at("2024-05-01T12:00:00Z"));
    EXPECT_EQ(lock.expires_at, at("2024-05-01T20:00:00Z"));
    // The grace is inclusive. At exactly expires_at plus five minutes (20:05:00) the lock still
    // holds, and it is expired one nanosecond later, so the comparison works at nanosecond
    // resolution.
    EXPECT_FALSE(lock_is_expired(lock, at("2024-05-01T20:05:00Z")));
    EXPECT_TRUE(lock_is_expired(lock, at("2024-05-01T20:05:00.000000001Z")));

    const LockFile forever = new_indefinite_lock("f", "Bo", at("2024-05-01T12:00:00Z"));
    // An indefinite lock has no expiry, so not even the latest representable time expires it.
    EXPECT_FALSE(lock_is_expired(forever, util::max_time()));

    // Zero and negative durations give locks already past their expiry.
    auto zero = new_timed_lock("f", "Bo", 0, at("2024-05-01T12:00:00Z"));
    // No clamping: -2 hours from 12:00 gives an expiry of 10:00, as the check below shows.
    auto negative = new_timed_lock("f", "Bo", -2, at("2024-05-01T12:00:00Z"));
    ASSERT_TRUE(zero && negative);
    // Zero hours makes expires_at equal locked_at, 12:00. At 12:05:01 the five-minute grace has
    // therefore run out by one second.
    EXPECT_TRUE(lock_is_expired(*zero, at("2024-05-01T12:05:01Z")));
    EXPECT_EQ(negative->expires_at, at("2024-05-01T10:00:00Z"));

    // A stored expiry at the very end of the calendar leaves no room for the grace period.
    LockFile late = lock;
    late.expires_at = util::max_time();
    // An expiry at max_time is not expired when now is max_time as well, so adding the grace must
    // not wrap around to an early time.
    EXPECT_FALSE(lock_is_expired(late, util::max_time()));
    late.expires_at = util::min_time();
    // With the expiry at min_time, 00:05:01 on the first day is one second past the grace.
    EXPECT_TRUE(lock_is_expired(late, at("0001-01-01T00:05:01Z")));
}

TEST(LockRecords, DurationsBeyondTheCalendarAreRefused) {
    const util::UtcTime now = at("2024-05-01T12:00:00Z");
    // Each count either overflows when turned into a time or puts the expiry after year 9999 or
    // before year 1. For example, 70,000,000 hours is about 7,985 years after 2024. Each is
    // refused with the same TTL message instead of wrapping.
    for (std::int64_t hours :
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max() / 3600, std::int64_t{70'000'000},
          std::int64_t{-18'000'000}}) {
        auto r = new_timed_lock("f", "Bo", hours, now);
        ASSERT_FALSE(r.has_value()) << hours;
        EXPECT_EQ(r.error().display(), "Lock TTL must be between 1 and 168 hours.");
    }
    // The last representable hour still works.
    auto edge = new_timed_lock("f", "Bo", 1, at("9999-12-31T22:59:59Z"));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->expires_at, at("9999-12-31T23:59:59Z"));
}

TEST(LockRecords, HistoryLinesOfEachKindAreByteExact) {
    const auto timed = *new_timed_lock("f1", "Ana", 2, at("2024-05-01T12:00:00Z"));
    const auto indefinite = new_indefinite_lock("f1", "Ana", at("2024-05-01T12:00:00.123456Z"));
    // With the empty optionals the written line has neither lock_type nor expires_at. The reason's
    // quotes, backslash and tab are escaped, while é stays raw UTF-8.
    LockHistoryEntry forced{"f1",
                            LockAction::ForceUnlocked,
                            "B\u00f8",
                            at("2024-05-01T13:00:00Z"),
                            std::nullopt,
                            std::nullopt,
                            "left \"early\"\\\t\u00e9"};
    struct Case {
        LockHistoryEntry entry;
        std::string line;
    } cases[] = {
        {history_entry_for_lock(timed),
         R"({"file_id":"f1","action":"locked","by":"Ana","at":"2024-05-01T12:00:00Z",)"
         R"("lock_type":"timed","expires_at":"2024-05-01T14:00:00Z"})"},
        {history_entry_for_lock(indefinite),
         R"({"file_id":"f1","action":"locked","by":"Ana","at":"2024-05-01T12:00:00.123456Z",)"
         R"("lock_type":"indefinite"})"},
        {history_entry_now("f1", "Ana", at("2024-05-01T12:30:00.000000007Z")),
         R"({"file_id":"f1","action":"unlocked","by":"Ana","at":"2024-05-01T12:30:00.000000007Z"})"},
        {forced, "{\"file_id\":\"f1\",\"action\":\"force_unlocked\",\"by\":\"B\u00f8\","
                 "\"at\":\"2024-05-01T13:00:00Z\",\"reason\":\"left \\\"early\\\"\\\\\\t\u00e9\"}"},
    };
    for (const auto& c : cases) {
        auto line = history_entry_json(c.entry);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
        // Each line also reads back to an equal entry, so writer and reader agree on every
        // optional member.
        EXPECT_EQ(*read_history_entry(*line), c.entry);
    }
}

TEST(LockRecords, LockReaderStrictness) {
    const std::string good_members =
        R"("file_id":"f","locked_by":"Ana","locked_at":"2024-05-01T12:00:00Z",)"
        R"("expires_at":"2024-05-01T20:00:00Z","lock_type":"timed")";
    // Accepted: surrounding whitespace, unknown members (nested ones too), any u32 version and the
    // six-element array. Refused: duplicates, trailing text, missing members, versions that are
    // not a u32 integer, a capitalised lock_type, wrong types, an unparseable time, wrong array
    // lengths, a bare string and empty input.
    struct Case {
        std::string input;
        std::string error; // empty: reads
    } cases[] = {
        {"{" + good_members + R"(,"version":1})", ""},
        {" \n\t{" + good_members + R"(,"version":7} )" + "\r\n", ""},
        {"{" + good_members + R"(,"version":1,"holder_host":"x","extra":{"a":[1]}})", ""},
        {R"(["f","Ana","2024-05-01T12:00:00Z","2024-05-01T20:00:00Z","timed",1])", ""},
        {"{" + good_members + R"(,"version":1,"locked_by":"Bo"})", "duplicate field `locked_by`"},
        {"{" + good_members + R"(,"version":1})" + "x", "trailing characters"},
        {"{" + good_members + R"(,"version":1}{})", "trailing characters"},
        {"{" + good_members + "}", "missing field `version`"},
        {R"({"file_id":"f","locked_at":"2024-05-01T12:00:00Z","lock_type":"timed","version":1})",
         "missing field `locked_by`"},
        {"{" + good_members + R"(,"version":-1})", "expected u32"},
        {"{" + good_members + R"(,"version":4294967296})", "expected u32"},
        {"{" + good_members + R"(,"version":1.0})", "expected u32"},
        {R"({"file_id":"f","locked_by":"Ana","locked_at":"2024-05-01T12:00:00Z",)"
         R"("lock_type":"Timed","version":1})",
         "unknown variant `Timed`"},
        {R"({"file_id":7,"locked_by":"Ana","locked_at":"2024-05-01T12:00:00Z",)"
         R"("lock_type":"timed","version":1})",
         "invalid type"},
        {R"({"file_id":"f","locked_by":null,"locked_at":"2024-05-01T12:00:00Z",)"
         R"("lock_type":"timed","version":1})",
         "invalid type: null"},
        {R"({"file_id":"f","locked_by":"Ana","locked_at":"yesterday",)"
         R"("lock_type":"timed","version":1})",
         "locked_at"},
        {R"(["f","Ana","2024-05-01T12:00:00Z","timed",1])", "invalid length 5"},
        {R"(["f","Ana","2024-05-01T12:00:00Z",null,"timed",1,2])", "invalid length 7"},
        {R"("f")", "invalid type"},
        {"", "Serialization error: "},
    };
    // A bucket writer can pad a record with members: more than the limit is refused while read.
    std::string padded = "{" + good_members + R"(,"version":1)";
    // Each added member is ",\"xN\":0", so the object holds about 80,000 members against a cap of
    // 64.
    for (std::size_t i = 0; i < 80'000; ++i) {
        padded += ",\"x" + std::to_string(i) + "\":0";
    }
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({padded + "}", "more than 64 members in one object or array"});
    std::string long_array = "0";
    // long_array is "0" followed by 64 copies of ",0": 65 elements, one over the cap. The limit
    // therefore also covers an array inside an unknown member.
    for (int i = 0; i < 64; ++i) {
        long_array += ",0";
    }
    all.push_back({"{" + good_members + R"(,"version":1,"extra":[)" + long_array + "]}",
                   "more than 64 members in one object or array"});
    for (auto& c : all) {
        SCOPED_TRACE(c.input.substr(0, 200));
        auto r = read_lock_file(c.input);
        // A failing case needs only the given fragment somewhere in the message and the
        // Serialization prefix at its start. Empty input expects just the prefix, so any message
        // passes.
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(r->file_id, "f");
            EXPECT_EQ(r->locked_at, at("2024-05-01T12:00:00Z"));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
            EXPECT_TRUE(r.error().display().starts_with("Serialization error: "));
        }
    }
    // The version is kept as read, 7, not replaced by 1.
    EXPECT_EQ(read_lock_file("{" + good_members + R"(,"version":7})")->version, 7u);
}

TEST(LockRecords, MissingOrNullExpiryNeverExpiresWhateverTheType) {
    for (const char* body : {R"({"file_id":"f","locked_by":"A","locked_at":"2000-01-01T00:00:00Z",)"
                             R"("lock_type":"timed","version":1})",
                             R"({"file_id":"f","locked_by":"A","locked_at":"2000-01-01T00:00:00Z",)"
                             R"("expires_at":null,"lock_type":"timed","version":1})"}) {
        auto lock = read_lock_file(body);
        ASSERT_TRUE(lock.has_value());
        // A timed type alone does not make a lock expire. With expires_at missing or null no
        // expiry is kept, and lock_is_expired answers false even at max_time.
        EXPECT_EQ(lock->lock_type, LockType::Timed);
        EXPECT_FALSE(lock->expires_at.has_value());
        EXPECT_FALSE(lock_is_expired(*lock, util::max_time()));
    }
}

// Offsets are converted to UTC when read: 10:00+02:00 becomes 08:00Z, and 12:00:00.25-01:30
// becomes 13:30:00.250Z. The unknown client member is dropped, so the line written back lacks it.
TEST(LockRecords, HistoryReaderConvertsOffsetsAndSkipsUnknownMembers) {
    auto e = read_history_entry(
        R"({"file_id":"f","action":"locked","by":"Ana","at":"2024-05-01T10:00:00+02:00",)"
        R"("lock_type":"timed","expires_at":"2024-05-01T12:00:00.25-01:30","client":"x"})");
    ASSERT_TRUE(e.has_value()) << e.error().display();
    EXPECT_EQ(*history_entry_json(*e),
              R"({"file_id":"f","action":"locked","by":"Ana","at":"2024-05-01T08:00:00Z",)"
              R"("lock_type":"timed","expires_at":"2024-05-01T13:30:00.250Z"})");

    auto nulls = read_history_entry(
        R"({"file_id":"f","action":"unlocked","by":"A","at":"2024-05-01T10:00:00Z",)"
        R"("lock_type":null,"expires_at":null,"reason":null})");
    ASSERT_TRUE(nulls.has_value());
    // Null lock_type, expires_at and reason read as absent, giving the same entry that
    // history_entry_now builds for an unlock.
    EXPECT_EQ(*nulls, history_entry_now("f", "A", at("2024-05-01T10:00:00Z")));

    // A four-element array gives file_id, action, by and at in order, with the optional members
    // absent.
    auto positional = read_history_entry(R"(["f","force_unlocked","B","2024-05-01T10:00:00Z"])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->action, LockAction::ForceUnlocked);

    // Refused: a capitalised action, a missing by, a duplicate by, a numeric reason, a truncated
    // body and a three-element array.
    for (const char* bad : {
             R"({"file_id":"f","action":"Locked","by":"A","at":"2024-05-01T10:00:00Z"})",
             R"({"file_id":"f","action":"locked","at":"2024-05-01T10:00:00Z"})",
             R"({"file_id":"f","action":"locked","by":"A","at":"2024-05-01T10:00:00Z","by":"B"})",
             R"({"file_id":"f","action":"locked","by":"A","at":"2024-05-01T10:00:00Z","reason":1})",
             R"({"file_id":"f","action":"locked","by":"A","at":"2024-05-01T10:0)",
             R"(["f","locked","A"])",
         }) {
        EXPECT_FALSE(read_history_entry(bad).has_value()) << bad;
    }
}
