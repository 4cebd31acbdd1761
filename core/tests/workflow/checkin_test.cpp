// Check-in against moto: what is committed, and the states a failed check-in leaves.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/layout.h"
#include "support/fault_proxy.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/unlock.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

// One file goes through three check-ins, and the manifest version is read after each. The checksum
// record kept beside the working copy decides whether a new version is committed: restored bytes
// keep version 1, a record with different bytes gives version 2, and an explicit path gives
// version 3.
TEST(Checkin, RecordDecidesWhetherANewVersionIsCommitted) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    const fs::path copy = ann->ws() / "plan.txt";

    // Edited and restored byte for byte: unchanged.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(copy, "something else");
    // The file was written twice, yet the version stays at 1. So check-in compares the content
    // with the record and does not notice the writes.
    test::write_text(copy, "v1");
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 1u);
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v1")); // kept
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_EQ(test::read_text(copy), "v1"); // the working copy stays

    // Without a record (or with one that has a line end) the same bytes count as changed.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    // Writing straight to the record's file lets the test control its exact bytes. The digest
    // followed by a newline no longer equals the content's digest, so version 2 is committed.
    test::write_text(ann->ws() / ".checksums" / (id + ".sha256"), store::sha256_hex("v1") + "\n");
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 2u);

    // An empty file is content of size 0; filePath is read instead of the working copy.
    const fs::path other = ann->home.path() / "elsewhere.txt";
    // The file is outside the workspace, so the check-in can only have read it through the
    // filePath argument.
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
    // With the working copy gone, the message names the expected path and points to the way of
    // releasing without saving.
    fs::remove(copy);
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "File not found at '" + copy.string() +
                  "'. Was it moved or deleted? Use 'Discard & Release' to release the lock "
                  "without saving.");
    // A directory at the working-copy path cannot be read as a file, so the failure comes back as
    // a generic IO error.
    fs::create_directory(copy);
    EXPECT_TRUE(
        checkin_file(*ann->conn, id, std::nullopt).error().display().starts_with("IO error: "));
    // Neither refusal touched the lock or the record, so the user can fix the copy and check in
    // again.
    EXPECT_TRUE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_TRUE(read_checksum_record(*ann->conn, id).has_value());

    EXPECT_EQ(checkin_file(*ann->conn, "nope", std::nullopt).error().display(),
              "File not found: nope");
    // The fifth argument here ends up as the file's id, since the error names "../../x". An id
    // that would climb out of its folder is reported as an unknown file, not resolved.
    const std::string escaping = test::seed_file(*ann->conn, "x", "x", "", "../../x");
    EXPECT_EQ(checkin_file(*ann->conn, escaping, std::nullopt).error().display(),
              "File not found: ../../x");
    // No refusal in this test committed anything.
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

    // Holding the manifest lock makes the commit's transaction find it busy after the blob has
    // been uploaded.
    test::hold_manifest_lock(*ann->conn);
    std::vector<std::chrono::milliseconds> pauses;
    store::TransactionTiming timing;
    // The sleep hook replaces the real wait, so the test records each pause without spending time.
    timing.busy_wait.sleep = [&](std::chrono::milliseconds d) {
        pauses.push_back(d);
        // Deleting the manifest lock on the third pause lets the fourth attempt commit.
        if (pauses.size() == 3) { // the other writer finishes
            store::delete_object(ann->conn->client(), store::kManifestLockKey);
        }
    };
    ann->conn->set_transaction_timing(timing);
    auto r = checkin_file(*ann->conn, id, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Pauses double from 250ms: 250, 500 and 1000, one before each retried attempt.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms}));
    const store::FileEntry entry = test::manifest_of(*ann->conn).files.at(id);
    EXPECT_EQ(entry.version, 2u);
    EXPECT_EQ(entry.checksum_sha256, store::sha256_hex("v2"));

    // A lock that never goes: the wait is bounded, and the lock and record stay for a retry.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "v3");
    test::hold_manifest_lock(*ann->conn);
    pauses.clear();
    // This time nothing removes the manifest lock, so the wait must end by itself.
    timing.busy_wait.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
    ann->conn->set_transaction_timing(timing);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "Another user is updating the workspace. Please try again in a moment.");
    const auto took = std::chrono::steady_clock::now() - started;
    std::chrono::milliseconds total{0};
    for (auto p : pauses) {
        total += p;
    }
    // The recorded pauses alone never exceed the busy-wait budget.
    EXPECT_LE(total, store::manifest_busy_wait().budget);
    // The wait counts its attempts' own time too, which the recorded pauses leave out.
    EXPECT_GE(total + took, store::manifest_busy_wait().budget - 2000ms);
    // The final pause is 2000ms, which is 250ms doubled three times.
    EXPECT_EQ(pauses.back(), 2000ms);
    EXPECT_TRUE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    // The record still holds v2's digest, because the failed v3 commit updated neither the record
    // nor the manifest.
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 2u);
}

// A lock delete that fails after the commit: the answer says the version was saved, and the
// retry releases the lock without a second version.
TEST(Checkin, RetryAfterAFailedLockDeleteCommitsNothingTwice) {
    const std::string bucket = test::create_test_bucket();
    auto setup = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*setup->conn, "plan.txt", "v1");
    FaultProxy proxy;
    // Only DELETE requests for this file's lock fail. The rule has no forever(), and the retry
    // below succeeds. single_attempt_timing keeps retries from hiding the 500.
    proxy.add(FaultRule::status_only(500).only("DELETE").at(store::lock_object_key(id)));
    // Ann's requests pass through the proxy. The setup connection goes straight to moto to read
    // what was really stored.
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "v2");

    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "Version 2 was checked in, but your lock could not be released (S3 error: S3 "
              "operation failed: HTTP 500 \u2014 Storage service temporarily unavailable. Please "
              "try again.). Check in again to release it.");
    EXPECT_EQ(test::manifest_of(*setup->conn).files.at(id).version, 2u);
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
    // The manifest's ETag is kept to show that the retry does not rewrite the manifest at all.
    const std::string manifest_etag = test::etag_of(*setup->conn, store::kManifestKey);

    // The working copy now matches the v2 record, so the retry commits nothing and only deletes
    // the lock.
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*setup->conn).files.at(id).version, 2u);
    EXPECT_EQ(test::etag_of(*setup->conn, store::kManifestKey), manifest_etag);
    EXPECT_FALSE(test::object_exists(*setup->conn, store::lock_object_key(id)));
    EXPECT_EQ(read_checksum_record(*ann->conn, id), store::sha256_hex("v2"));
}

// Check-in and cancel release the file's lock only while it is the one they read: where the
// store honours If-Match on DELETE (moto does), a lock Bob took after breaking Ann's stays and the
// command names him; where the store answers 501 the lock is deleted as it was read, plainly;
// none read, none deleted, since a lock written since is someone else's.
TEST(Checkin, ReleasesOnlyTheLockItRead) {
    // The cases are: an honoured conditional delete, a lock replaced by Bob while Ann's delete
    // waits, a store that rejects If-Match with 501, and no lock read at all.
    enum class Fault { None, TakenOver, NotImplemented, NoLock };
    struct Case {
        const char* name;
        Fault fault;
        std::vector<std::pair<bool, int>> deletes; // If-Match carried, moto's answer
    };
    // For NotImplemented, the proxy answers the first delete itself, so moto never sees it and its
    // status shows as 0. The second delete goes without If-Match. NoLock sends no delete.
    const Case cases[] = {
        {"honoured", Fault::None, {{true, 204}}},
        {"taken over meanwhile", Fault::TakenOver, {{true, 412}}},
        {"not implemented", Fault::NotImplemented, {{true, 0}, {false, 204}}},
        {"no lock", Fault::NoLock, {}},
    };
    using Command = std::function<std::expected<void, store::AppError>(const session::Connection&,
                                                                       const std::string&)>;
    // Both commands release a lock the same way, so each case is run for each of them.
    const std::pair<const char*, Command> commands[] = {
        {"check-in", [](auto& c, auto& id) { return checkin_file(c, id, std::nullopt); }},
        {"cancel", [](auto& c, auto& id) { return cancel_checkout_file(c, id); }},
    };
    for (const auto& [command, run] : commands) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(command) + ", " + k.name);
            // A fresh bucket per case keeps locks and versions from leaking between cases.
            const std::string bucket = test::create_test_bucket();
            auto bob = test::make_user(bucket, "Bob");
            const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
            const std::string lock_key = store::lock_object_key(id);
            FaultProxy proxy;
            auto ann =
                test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
            if (k.fault != Fault::NoLock) {
                ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
            }
            test::write_text(ann->ws() / "plan.txt", "v2");
            if (k.fault == Fault::TakenOver) {
                // The proxy holds Ann's conditional delete until release(), leaving a window for
                // Bob to act.
                proxy.add(FaultRule::hold().only("DELETE").at(lock_key));
            } else if (k.fault == Fault::NotImplemented) {
                proxy.add(FaultRule::s3_error(501, "NotImplemented",
                                              "A header you provided implies functionality that "
                                              "is not implemented")
                              .only("DELETE")
                              .at(lock_key));
            }
            // The command runs on another thread, so this thread can act while the delete is held.
            auto released = std::async(std::launch::async, [&] { return run(*ann->conn, id); });
            std::optional<store::LockFile> bobs;
            if (k.fault == Fault::TakenOver) {
                // The test polls up to 1000 times, every 10ms, so about 10s, for the held delete
                // to arrive.
                for (int i = 0; i < 1000 && proxy.held().empty(); ++i) {
                    std::this_thread::sleep_for(10ms);
                }
                ASSERT_FALSE(proxy.held().empty());
                // Bob breaks Ann's lock and writes his own. The ETag Ann read no longer matches,
                // so the released delete gets 412.
                ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Ann is away"));
                ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
                bobs = test::stored_lock(*bob->conn, id);
                ASSERT_TRUE(bobs.has_value());
                proxy.release();
            }
            auto r = released.get();
            std::vector<std::pair<bool, int>> deletes;
            for (const test::SeenRequest& seen : proxy.requests()) {
                // Only DELETEs aimed at this file's lock count. Each records whether it carried
                // If-Match and moto's status.
                if (seen.method == "DELETE" && seen.target.find(lock_key) != std::string::npos) {
                    deletes.emplace_back(seen.headers.contains("if-match"), seen.upstream_status);
                }
            }
            EXPECT_EQ(deletes, k.deletes);
            // Bob's lock is the same as when he took it, or absent in cases where he took none.
            EXPECT_EQ(test::stored_lock(*bob->conn, id), bobs);
            if (bobs) {
                ASSERT_FALSE(r.has_value());
                // Check-in has committed by then, and says so.
                const std::string since = util::format_rfc3339(bobs->locked_at);
                EXPECT_EQ(r.error().display(),
                          std::string_view(command) == "check-in"
                              ? fmt::format(fmt::runtime(kCheckedInLockTakenText), 2, "Bob", since)
                              : fmt::format("File is locked by Bob since {}", since));
            } else {
                EXPECT_TRUE(r.has_value()) << r.error().display();
            }
            if (std::string_view(command) == "check-in") {
                // Every case commits version 2, including NoLock, where no lock was held before
                // the check-in.
                EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
            }
        }
    }
}

TEST(Checkin, ConfigurationFileIsNeverUploaded) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    // Pointing home at Ann's folder makes the workspace the folder that holds the real
    // config.json.
    test::ScopedHome scoped_home(ann->home.path());
    test::write_text(ann->ws() / "config.json", "{\"bucket\":\"mine\"}");
    const std::string id = test::seed_file(*ann->conn, "config.json", "{}");
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              "Invalid file name: 'config.json' is reserved in the workspace folder");
    // The reserved name is refused before any upload, so version 1 stays.
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 1u);
}

} // namespace
} // namespace varnholt::workflow
