// The file workflow over a bucket that someone without the passphrase can write to, or behind an
// endpoint that answers what it likes: refusals with clear texts, bounded memory, nothing local.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/limited.h"
#include "store/layout.h"
#include "store/lock_records.h"
#include "support/fault_proxy.h"
#include "support/peak_memory.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/listing.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1ULL << 20;

// A gibibyte at a file's blob key: the read stops at what the entry's content can seal to.
TEST(HostileBucket, AnOversizedBlobFailsTheCheckOutAfterItsSealedSize) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    test::FaultProxy proxy;
    proxy.add(test::FaultRule::flood(1ULL << 30).only("GET").at("/.varnholt/files/").forever());
    auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint());

    test::PeakMemory peak;
    auto r = checkout_file(*via_proxy->conn, id, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "S3 error: S3 operation failed: Response larger than expected (over 114 bytes)");
    EXPECT_LT(peak.growth(), 48 * kMiB);
    EXPECT_FALSE(fs::exists(via_proxy->ws() / "plan.txt"));
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
}

// Junk under .varnholt/locks/: every read stops at a lock record's limit and reads as no lock,
// and a listing of locks that never ends is refused with its reason, before any lock is read.
TEST(HostileBucket, JunkLocksAndEndlessLockListings) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(store::put_object(ann->conn->client(),
                                      ".varnholt/locks/junk" + std::to_string(i) + ".lock", "{}",
                                      false));
    }
    {
        test::FaultProxy proxy;
        proxy.add(test::FaultRule::flood(64 * kMiB).only("GET").at("/.varnholt/locks/").forever());
        auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint());
        test::DiagCapture diag;
        test::PeakMemory peak;
        auto rows = list_file_rows(*via_proxy->conn);
        ASSERT_TRUE(rows) << rows.error().display();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].file_id, id);
        EXPECT_TRUE(
            std::holds_alternative<workflow::FileStatus::Available>((*rows)[0].status.value));
        EXPECT_LT(peak.growth(), 32 * kMiB);
    }
    {
        test::FaultProxy proxy;
        proxy.add(test::FaultRule::endless_pages(2).only("GET").at("list-type=2").forever());
        store::S3Timing timing = test::patient_timing();
        timing.max_list_pages = 10;
        auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint(), timing);
        test::DiagCapture diag;
        auto rows = list_file_rows(*via_proxy->conn);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().display(),
                  "S3 error: S3 operation failed: Listing longer than expected (over 10 pages)");
        EXPECT_TRUE(test::lock_reads(proxy).empty());
        EXPECT_TRUE(diag.lines().empty());
    }
}

// Thousands of objects under .varnholt/locks/ that are no lock records: the first listing reads
// each once, later ones read only those whose ETag changed, and every listing shows them as the
// first did.
TEST(HostileBucket, JunkLocksAreReadOncePerETag) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    constexpr std::size_t kJunk = 2'000;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < kJunk; ++i) {
        keys.push_back(fmt::format(".varnholt/locks/junk{:04}.lock", i));
    }
    auto junk_of = [](std::size_t i) { return std::string(1, i % 2 == 0 ? 'x' : '\xff'); };
    runtime::for_each_limited(keys, 16, [&](const std::string& key, std::size_t i) {
        EXPECT_TRUE(store::put_object(ann->conn->client(), key, junk_of(i), false));
    });
    test::FaultProxy proxy;
    auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint());

    auto listing = [&] {
        test::DiagCapture diag;
        const std::size_t before = proxy.request_count();
        auto rows = list_file_rows(*via_proxy->conn);
        EXPECT_TRUE(rows) << rows.error().display();
        EXPECT_EQ(rows->size(), 1u);
        EXPECT_TRUE(
            std::holds_alternative<workflow::FileStatus::Available>((*rows)[0].status.value));
        std::vector<std::string> lines = diag.lines();
        std::sort(lines.begin(), lines.end());
        return std::pair{test::lock_reads(proxy, before).size(), lines};
    };
    const auto [first_reads, first_lines] = listing();
    EXPECT_EQ(first_reads, kJunk);
    ASSERT_EQ(first_lines.size(), kJunk);
    EXPECT_EQ(first_lines.front(), "[varnholt] Warning: corrupted lock file at " + keys[0] + "\n");
    EXPECT_EQ(first_lines.back(),
              "[varnholt] Warning: non-UTF8 lock file at " + keys[kJunk - 1] + "\n");

    const auto [again_reads, again_lines] = listing();
    EXPECT_EQ(again_reads, 0u);
    EXPECT_EQ(again_lines, first_lines);

    // One object made a lock record of a file: only it is read, and the file shows locked.
    store::LockFile lock{
        id, "Bea", util::system_clock()(), std::nullopt, store::LockType::Indefinite, 1};
    ASSERT_TRUE(
        store::put_object(ann->conn->client(), keys[0], *store::lock_file_json(lock), false));
    const std::size_t before = proxy.request_count();
    auto rows = list_file_rows(*via_proxy->conn);
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(test::lock_reads(proxy, before), std::multiset<std::string>{keys[0]});
    EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByOther>((*rows)[0].status.value));
}

} // namespace
} // namespace varnholt::workflow
