// Stale-lock clean-up against moto, at a fixed instant.
#include <gtest/gtest.h>

#include "maintenance/maintenance_support.h"
#include "maintenance/stale_locks.h"
#include "store/layout.h"
#include "store/lock_records.h"
#include "support/fault_proxy.h"

namespace varnholt::maintenance {
namespace {

using test::FaultProxy;
using test::FaultRule;

// All ages in this file are measured back from this one instant.
const util::UtcTime kNow = test::at("2024-06-01T12:00:00Z");

util::UtcTime ago(std::int64_t seconds) {
    return *util::add_seconds(kNow, -seconds);
}
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86'400;

store::LockFile indefinite(const std::string& id, util::UtcTime locked_at) {
    return store::new_indefinite_lock(id, "Bob", locked_at);
}
// A timed lock is built from an indefinite one dated at min_time. The t24h59m case shows this
// locked_at does not make it stale; its expiry decides.
store::LockFile timed(const std::string& id, std::optional<util::UtcTime> expires_at) {
    store::LockFile lock = store::new_indefinite_lock(id, "Bob", util::min_time());
    lock.lock_type = store::LockType::Timed;
    lock.expires_at = expires_at;
    return lock;
}

void put_lock(const session::Connection& c, const std::string& key, const store::LockFile& lock) {
    auto body = store::lock_file_json(lock);
    ASSERT_TRUE(body.has_value());
    test::put_raw(c, key, *body);
}

// The limits are strict and counted in whole units. 30 d 23 h against 30 days is kept, and 31 d is
// stale. 31 d less 1 ns counts as 30 days and is kept. A timed lock 24 h 59 m past expiry is 24
// whole hours, not more than 24, so it is kept. A zero or negative limit makes any past age stale.
// A timed lock with no expiry is never stale, whatever the limits.
TEST(StaleLocks, JudgesWholeDaysAndHoursStrictly) {
    struct Case {
        store::LockFile lock;
        std::int64_t days;
        std::int64_t hours;
        bool stale;
    };
    const Case cases[] = {
        {indefinite("a", ago(30 * kDay + 23 * kHour)), 30, 24, false},
        {indefinite("a", ago(31 * kDay)), 30, 24, true},
        {indefinite("a", *util::add_nanos(ago(31 * kDay), 1)), 30, 24, false}, // 30 d 86399.9 s
        {indefinite("a", ago(kDay)), 0, 24, true},
        {indefinite("a", ago(kDay - 1)), 0, 24, false},
        {indefinite("a", kNow), -1, 24, true},
        {indefinite("a", ago(-kDay)), 30, 24, false}, // in the future
        {timed("a", ago(24 * kHour + 59 * 60)), 30, 24, false},
        {timed("a", ago(25 * kHour)), 30, 24, true},
        {timed("a", ago(kHour)), 30, 0, true},
        {timed("a", std::nullopt), -100, -100, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_stale_lock(c.lock, kNow, c.days, c.hours), c.stale)
            << util::format_rfc3339(c.lock.locked_at) << " " << c.days << " " << c.hours;
    }
}

TEST(StaleLocks, ReleasesStaleLocksWithAHistoryLineAndLeavesTheRest) {
    const std::string bucket = test::create_test_bucket();
    // The fixed clock makes every history entry's time equal to kNow.
    auto ann = test::make_user(bucket, "Ann", test::moto_endpoint(), test::patient_timing(),
                               test::fixed_clock(kNow));
    const auto key = [](const std::string& id) { return store::lock_object_key(id); };
    // Expected to be released: i31d, t25h, i0001, t0001, and own. Own shows that even the caller's
    // own lock is released.
    const std::vector<std::pair<std::string, store::LockFile>> locks = {
        {"i30d23h", indefinite("i30d23h", ago(30 * kDay + 23 * kHour))},
        {"i31d", indefinite("i31d", ago(31 * kDay))},
        {"t24h59m", timed("t24h59m", ago(24 * kHour + 59 * 60))},
        {"t25h", timed("t25h", ago(25 * kHour))},
        {"tnever", timed("tnever", std::nullopt)},
        {"i0001", indefinite("i0001", util::min_time())},
        {"i9999", indefinite("i9999", util::max_time())},
        {"t0001", timed("t0001", util::min_time())},
        {"t9999", timed("t9999", util::max_time())},
        {"own", store::new_indefinite_lock("own", "Ann", ago(40 * kDay))},
        // A record naming another file than its key: neither is touched.
        {"decoy", indefinite("live", ago(100 * kDay))},
        {"live", indefinite("live", kNow)},
    };
    for (const auto& [id, lock] : locks) {
        put_lock(*ann->conn, key(id), lock);
    }
    // Unparsable and non-UTF-8 bodies, and a key without the lock suffix, must be left in place
    // without any diagnostic line, even though noext is dated at min_time.
    test::put_raw(*ann->conn, key("badjson"), "{\"file_id\": \"badjson\",");
    test::put_raw(*ann->conn, key("notutf8"), "\xff\xfe{}");
    put_lock(*ann->conn, ".varnholt/locks/noext", indefinite("noext", util::min_time()));

    test::DiagCapture diag;
    auto released =
        cleanup_stale_locks(*ann->conn, kDefaultMaxIndefiniteAgeDays, kDefaultMaxExpiredGraceHours);
    ASSERT_TRUE(released.has_value()) << released.error().display();
    // The five stale records listed above; none of the others counts.
    EXPECT_EQ(*released, 5u);
    EXPECT_TRUE(diag.lines().empty());

    std::vector<std::string> left;
    for (const char* id : {"badjson", "decoy", "i30d23h", "i9999", "live", "notutf8", "t24h59m",
                           "t9999", "tnever"}) {
        left.push_back(key(id));
    }
    left.push_back(".varnholt/locks/noext");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::keys_under(*ann->conn, ".varnholt/locks/"), left);

    // Each released lock gets exactly one ForceUnlocked entry, by the connected user, at kNow,
    // with the stale-lock reason.
    for (const char* id : {"i31d", "t25h", "i0001", "t0001", "own"}) {
        const auto history = test::stored_history(*ann->conn, id);
        ASSERT_EQ(history.size(), 1u) << id;
        EXPECT_EQ(history[0].action, store::LockAction::ForceUnlocked);
        EXPECT_EQ(history[0].by, "Ann");
        EXPECT_EQ(history[0].at, kNow);
        EXPECT_EQ(history[0].reason, std::optional<std::string>(kStaleLockReason));
    }
    EXPECT_TRUE(test::stored_history(*ann->conn, "live").empty());
    EXPECT_TRUE(test::stored_history(*ann->conn, "decoy").empty());
}

// In the first case a refused DELETE leaves the lock in place and counts nothing. In the second,
// every PUT is refused, so the history append fails after the delete succeeded, and the lock still
// counts as released.
TEST(StaleLocks, AFailedDeleteIsNotCountedAFailedHistoryAppendIs) {
    struct Case {
        FaultRule rule;
        std::uint32_t released;
        std::string line;
    };
    const Case cases[] = {
        {FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("DELETE"), 0,
         "[varnholt] auto-cleanup failed for old: S3 error: S3 operation failed: HTTP 403 — "
         "Access denied. Check that your access key and secret key are correct.\n"},
        {FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").forever(), 1,
         "[varnholt] Failed to record force-unlock history for old: S3 operation failed: HTTP "
         "403 — Access denied. Check that your access key and secret key are correct.\n"},
    };
    for (const Case& c : cases) {
        const std::string bucket = test::create_test_bucket();
        auto ann = test::make_user(bucket, "Ann");
        put_lock(*ann->conn, store::lock_object_key("old"), indefinite("old", ago(90 * kDay)));
        FaultProxy proxy;
        proxy.add(c.rule);
        auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint(),
                                         test::single_attempt_timing(), test::fixed_clock(kNow));
        test::DiagCapture diag;
        EXPECT_EQ(cleanup_stale_locks(*via_proxy->conn, 30, 24), c.released);
        EXPECT_EQ(diag.lines(), std::vector<std::string>{c.line});
        // The lock remains exactly when it was not counted: 1 - 0 leaves one key, and 1 - 1 leaves
        // none.
        EXPECT_EQ(test::keys_under(*ann->conn, ".varnholt/locks/").size(), 1 - c.released);
    }
}

} // namespace
} // namespace varnholt::maintenance
