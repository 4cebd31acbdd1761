// Orphaned-blob collection, against moto; ages are judged with an injected clock.
#include <gtest/gtest.h>

#include <atomic>

#include "maintenance/garbage_collect.h"
#include "maintenance/maintenance_support.h"
#include "runtime/limited.h"
#include "store/layout.h"
#include "support/fault_proxy.h"

namespace varnholt::maintenance {
namespace {

using test::FaultProxy;
using test::FaultRule;

// Worked cases against a fixed now: 301 s old is an orphan, and exactly 300 s is not. before(300,
// 900'000'000) is 300.9 s old, which is truncated to 300 whole seconds and so is kept. A missing
// time or a future time always keeps the blob, and the earliest possible time is far enough back
// to count as an orphan.
TEST(GarbageCollect, OrphanIsUnreferencedWithAKnownTimeMoreThan300WholeSecondsOld) {
    const util::UtcTime now = test::at("2024-06-01T12:00:00Z");
    // Steps back whole seconds first, then the extra nanoseconds. add_seconds returns an optional
    // that is dereferenced, while add_nanos's result is returned as it stands.
    const auto before = [&](std::int64_t seconds, std::int64_t nanos = 0) {
        return util::add_nanos(*util::add_seconds(now, -seconds), -nanos);
    };
    // References are full object keys, so the first case matches only by its exact key.
    const std::unordered_set<std::string> referenced{".varnholt/files/aaaaaaaaaaaa"};
    struct Case {
        const char* key;
        std::optional<util::UtcTime> last_modified;
        bool orphan;
    };
    const Case cases[] = {
        {".varnholt/files/aaaaaaaaaaaa", before(100'000), false}, // referenced
        {".varnholt/files/b", std::nullopt, false},               // no time: never
        {".varnholt/files/b", before(300, 900'000'000), false},   // 300.9 s counts as 300
        {".varnholt/files/b", before(301), true},
        {".varnholt/files/b", before(300), false},
        {".varnholt/files/b", before(-3600), false},    // in the future
        {".varnholt/files/b", util::min_time(), true},  // year 0001
        {".varnholt/files/b", util::max_time(), false}, // year 9999
    };
    for (const Case& c : cases) {
        // Only the key and last-modified fields vary; the other two are left empty. A failing case
        // prints its key and its time, or "-" when there is no time.
        EXPECT_EQ(is_orphan_blob(referenced, now, {c.key, c.last_modified, {}, {}}), c.orphan)
            << c.key << " " << (c.last_modified ? util::format_rfc3339(*c.last_modified) : "-");
    }
}

TEST(GarbageCollect, DeletesOldUnreferencedBlobsByTheirExactKeys) {
    const std::string bucket = test::create_test_bucket();
    auto now_user = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*now_user->conn, "kept.txt", "kept");
    // These keys hold spaces, '+', non-ASCII text and "..", all of which must be sent unaltered.
    // The last key looks like a blob id but the manifest does not list it.
    const std::vector<std::string> orphans = {".varnholt/files/with space", ".varnholt/files/a+b",
                                              ".varnholt/files/grüße/中", ".varnholt/files/../x",
                                              ".varnholt/files/0123456789ab"};
    for (const std::string& key : orphans) {
        test::put_raw(*now_user->conn, key, "orphan");
    }
    // What a collapsed key would hit instead, and an object outside the prefix.
    const std::vector<std::string> decoys = {".varnholt/x", ".varnholt/locks/x.lock"};
    for (const std::string& key : decoys) {
        test::put_raw(*now_user->conn, key, "decoy");
    }

    // Written just now: inside the grace period.
    test::DiagCapture diag;
    // The real clock is used here, so every object is only seconds old and stays within 300 s. The
    // run deletes nothing and prints nothing.
    EXPECT_EQ(garbage_collect(*now_user->conn), 0u);
    EXPECT_TRUE(diag.lines().empty());

    // Same bucket and user, but now is 400 s ahead, so each object written above is past the 300 s
    // limit.
    auto later = test::make_user(bucket, "Ann", test::moto_endpoint(), test::patient_timing(),
                                 test::later_clock(400));
    auto deleted = garbage_collect(*later->conn);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    // The kept file's blob is referenced, so only the five orphans go, and a single summary line
    // is printed.
    EXPECT_EQ(*deleted, orphans.size());
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[varnholt] GC: deleted 5 orphaned blobs\n"});
    EXPECT_EQ(test::keys_under(*later->conn, ".varnholt/files/"),
              std::vector<std::string>{store::blob_object_key(id)});
    EXPECT_EQ(test::keys_under(*later->conn, ".varnholt/x"),
              std::vector<std::string>{".varnholt/x"});
    EXPECT_EQ(test::keys_under(*later->conn, ".varnholt/locks/"),
              std::vector<std::string>{".varnholt/locks/x.lock"});
}

// Without a stored manifest, no blob counts as unreferenced, even though both blobs here are old.
// Once an empty manifest is stored, both are deleted.
TEST(GarbageCollect, WithoutAManifestNothingIsDeleted) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann", test::moto_endpoint(), test::patient_timing(),
                               test::later_clock(400));
    test::put_raw(*ann->conn, ".varnholt/files/aaaaaaaaaaaa", "last copy");
    test::put_raw(*ann->conn, ".varnholt/files/bbbbbbbbbbbb", "last copy");

    test::DiagCapture diag;
    EXPECT_EQ(garbage_collect(*ann->conn), 0u);
    EXPECT_EQ(test::keys_under(*ann->conn, ".varnholt/files/").size(), 2u);
    EXPECT_TRUE(diag.lines().empty());

    // A stored manifest without entries does say that every blob is garbage.
    test::store_manifest(*ann->conn, store::Manifest{});
    EXPECT_EQ(garbage_collect(*ann->conn), 2u);
    EXPECT_TRUE(test::keys_under(*ann->conn, ".varnholt/files/").empty());
}

// In the first case one DELETE is refused, so 2 of 3 blobs go. The second case expects every
// DELETE to be refused and nothing deleted.
TEST(GarbageCollect, FailedDeletionsAreReportedAndNotCounted) {
    struct Case {
        int failing;
        std::uint32_t deleted;
    };
    for (const Case c : {Case{1, 2}, Case{-1, 0}}) {
        const std::string bucket = test::create_test_bucket();
        auto ann = test::make_user(bucket, "Ann");
        test::store_manifest(*ann->conn, store::Manifest{});
        for (const char* key : {".varnholt/files/o1", ".varnholt/files/o2", ".varnholt/files/o3"}) {
            test::put_raw(*ann->conn, key, "orphan");
        }
        FaultProxy proxy;
        proxy.add(FaultRule::s3_error(403, "AccessDenied", "Access Denied")
                      .only("DELETE")
                      .times(c.failing));
        // One attempt per request, so each refused DELETE stays a failure for exactly one key.
        auto later = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing(),
                                     test::later_clock(400));
        test::DiagCapture diag;
        EXPECT_EQ(garbage_collect(*later->conn), c.deleted);
        const auto lines = diag.lines();
        // One diagnostic line per failed key, plus the summary line last. For example, failing=1
        // gives 3-2=1 failure and 2 lines.
        const std::size_t failures = 3 - c.deleted;
        ASSERT_EQ(lines.size(), failures + 1);
        for (std::size_t i = 0; i < failures; ++i) {
            EXPECT_EQ(lines[i].rfind("[varnholt] GC: failed to delete orphan .varnholt/files/o", 0),
                      0u);
            EXPECT_NE(lines[i].find(": S3 operation failed: HTTP 403 — Access denied."),
                      std::string::npos)
                << lines[i];
        }
        EXPECT_EQ(lines.back(),
                  "[varnholt] GC: deleted " + std::to_string(c.deleted) + " orphaned blobs\n");
        // This connection goes straight to moto, bypassing the proxy, to show the failed keys are
        // still stored.
        EXPECT_EQ(test::keys_under(*ann->conn, ".varnholt/files/").size(), failures);
    }
}

// 5,000 orphans span five listing pages: a failure on the second page sends no deletion; the
// next run deletes them all.
TEST(GarbageCollect, ListingFailureDeletesNothingAndThousandsOfOrphansGo) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "kept.txt", "kept");
    constexpr std::size_t kOrphans = 5000;
    std::atomic<int> put_failures{0};
    // The 5,000 objects are written with at most 32 in flight at once. The failure count is atomic
    // because the callback runs concurrently.
    runtime::for_each_limited_n(kOrphans, 32, [&](std::size_t i) {
        if (!store::put_object(ann->conn->client(), ".varnholt/files/orphan-" + std::to_string(i),
                               "x", false)) {
            ++put_failures;
        }
    });
    ASSERT_EQ(put_failures.load(), 0);

    FaultProxy proxy;
    // Rules are taken in order: two GETs pass, then every GET gets a 500. The third GET is the
    // second listing page.
    proxy.add(FaultRule::pass().only("GET").times(2)); // the manifest, the first page
    proxy.add(FaultRule::s3_error(500, "InternalError", "boom").only("GET").forever());
    auto failing = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing(),
                                   test::later_clock(400));
    test::DiagCapture diag;
    auto refused = garbage_collect(*failing->conn);
    // The run fails as a whole: the keys from the first page were already listed, yet no DELETE
    // reached the proxy.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "S3 error: S3 operation failed: HTTP 500 — Storage service temporarily unavailable. "
              "Please try again.");
    for (const auto& r : proxy.requests()) {
        EXPECT_NE(r.method, "DELETE");
    }
    EXPECT_TRUE(diag.lines().empty());

    auto later = test::make_user(bucket, "Ann", test::moto_endpoint(), test::patient_timing(),
                                 test::later_clock(400));
    // A direct connection with a patient timing deletes every orphan in one run and keeps only the
    // seeded file's blob.
    EXPECT_EQ(garbage_collect(*later->conn), kOrphans);
    EXPECT_EQ(test::keys_under(*later->conn, ".varnholt/files/"),
              std::vector<std::string>{store::blob_object_key(id)});
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"[varnholt] GC: deleted 5000 orphaned blobs\n"});
}

} // namespace
} // namespace varnholt::maintenance
