// The file workflow over a bucket that someone without the passphrase can write to, or behind an
// endpoint that answers what it likes: refusals with clear texts, bounded memory, nothing local.
#include <gtest/gtest.h>

#include "store/layout.h"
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

} // namespace
} // namespace varnholt::workflow
