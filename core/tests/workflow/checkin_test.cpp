// Check-in against moto: what is committed, and the states a failed check-in leaves.
#include <gtest/gtest.h>

#include "store/layout.h"
#include "support/fault_proxy.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

TEST(Checkin, RecordDecidesWhetherANewVersionIsCommitted) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    const fs::path copy = ann->ws() / "plan.txt";

    // Edited and restored byte for byte: unchanged.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(copy, "something else");
    test::write_text(copy, "v1");
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 1u);
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v1")); // kept
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_EQ(test::read_text(copy), "v1"); // the working copy stays

    // Without a record (or with one that has a line end) the same bytes count as changed.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / ".checksums" / (id + ".sha256"), store::sha256_hex("v1") + "\n");
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 2u);

    // An empty file is content of size 0; filePath is read instead of the working copy.
    const fs::path other = ann->home.path() / "elsewhere.txt";
    test::write_text(other, "");
    ASSERT_TRUE(checkin_file(*ann->conn, id, other.string()));
    const store::FileEntry entry = test::manifest_of(*ann->conn).files.at(id);
    EXPECT_EQ(entry.version, 3u);
    EXPECT_EQ(entry.size, 0u);
    EXPECT_EQ(entry.checksum_sha256, store::sha256_hex(""));
}

TEST(Checkin, RefusalsLeaveLockAndRecord) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    const fs::path copy = ann->ws() / "plan.txt";
    fs::remove(copy);
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "File not found at '" + copy.string() +
                  "'. Was it moved or deleted? Use 'Discard & Release' to release the lock "
                  "without saving.");
    fs::create_directory(copy);
    EXPECT_TRUE(
        checkin_file(*ann->conn, id, std::nullopt).error().display().starts_with("IO error: "));
    EXPECT_TRUE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_TRUE(read_checksum_record(*ann->conn, id).has_value());

    EXPECT_EQ(checkin_file(*ann->conn, "nope", std::nullopt).error().display(),
              "File not found: nope");
    const std::string escaping = test::seed_file(*ann->conn, "x", "x", "", "../../x");
    EXPECT_EQ(checkin_file(*ann->conn, escaping, std::nullopt).error().display(),
              "File not found: ../../x");
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 1u);
}

// Once the blob is stored, a busy manifest lock is waited out instead of leaving the new bytes
// under the old manifest row.
TEST(Checkin, WaitsOutABusyManifestLockOnceTheBlobIsStored) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "v2");

    test::hold_manifest_lock(*ann->conn);
    std::vector<std::chrono::milliseconds> pauses;
    store::TransactionTiming timing;
    timing.busy_wait.sleep = [&](std::chrono::milliseconds d) {
        pauses.push_back(d);
        if (pauses.size() == 3) { // the other writer finishes
            store::delete_object(ann->conn->client(), store::kManifestLockKey);
        }
    };
    ann->conn->set_transaction_timing(timing);
    auto r = checkin_file(*ann->conn, id, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms}));
    const store::FileEntry entry = test::manifest_of(*ann->conn).files.at(id);
    EXPECT_EQ(entry.version, 2u);
    EXPECT_EQ(entry.checksum_sha256, store::sha256_hex("v2"));

    // A lock that never goes: the wait is bounded, and the lock and record stay for a retry.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "v3");
    test::hold_manifest_lock(*ann->conn);
    pauses.clear();
    timing.busy_wait.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
    ann->conn->set_transaction_timing(timing);
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "Another user is updating the workspace. Please try again in a moment.");
    std::chrono::milliseconds total{0};
    for (auto p : pauses) {
        total += p;
    }
    EXPECT_LE(total, 20'000ms);
    EXPECT_GE(total, 18'000ms);
    EXPECT_EQ(pauses.back(), 2000ms);
    EXPECT_TRUE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 2u);
}

// A lock delete that fails after the commit: the retry releases the lock without a second
// version.
TEST(Checkin, RetryAfterAFailedLockDeleteCommitsNothingTwice) {
    const std::string bucket = test::create_test_bucket();
    auto setup = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*setup->conn, "plan.txt", "v1");
    FaultProxy proxy;
    proxy.add(FaultRule::pass().only("DELETE"));           // the manifest lock's release
    proxy.add(FaultRule::status_only(500).only("DELETE")); // the file's lock
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "v2");

    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "S3 error: S3 operation failed: HTTP 500 \u2014 Storage service temporarily "
              "unavailable. Please try again.");
    EXPECT_EQ(test::manifest_of(*setup->conn).files.at(id).version, 2u);
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
    const std::string manifest_etag = test::etag_of(*setup->conn, store::kManifestKey);

    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*setup->conn).files.at(id).version, 2u);
    EXPECT_EQ(test::etag_of(*setup->conn, store::kManifestKey), manifest_etag);
    EXPECT_FALSE(test::object_exists(*setup->conn, store::lock_object_key(id)));
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
}

TEST(Checkin, ConfigurationFileIsNeverUploaded) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    test::ScopedHome scoped_home(ann->home.path());
    test::write_text(ann->ws() / "config.json", "{\"bucket\":\"mine\"}");
    const std::string id = test::seed_file(*ann->conn, "config.json", "{}");
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "Invalid file name: 'config.json' is reserved in the workspace folder");
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 1u);
}

} // namespace
} // namespace varnholt::workflow
