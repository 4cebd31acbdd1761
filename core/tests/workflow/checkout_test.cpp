// Check-out against moto: the create-only claim, its fallback, and what a failed check-out
// leaves behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "store/layout.h"
#include "support/fault_proxy.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/unlock.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using test::FaultProxy;
using test::FaultRule;

TEST(Checkout, TwoUsersRacingForOneFileExactlyOneWinsEachRound) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");

    for (int round = 0; round < 100; ++round) {
        std::latch start(2);
        auto race = [&](const session::Connection* c) {
            return std::async(std::launch::async, [c, &start, &id] {
                start.arrive_and_wait();
                return checkout_file(*c, id, std::nullopt);
            });
        };
        auto a = race(ann->conn.get());
        auto b = race(bob->conn.get());
        auto ra = a.get();
        auto rb = b.get();
        ASSERT_NE(ra.has_value(), rb.has_value()) << "round " << round;
        const auto& loser = ra ? rb : ra;
        EXPECT_EQ(loser.error().display(), "File is already locked") << "round " << round;
        const test::User& winner = ra ? *ann : *bob;
        EXPECT_EQ(test::stored_lock(*winner.conn, id)->locked_by, winner.conn->display_name());
        EXPECT_EQ(test::read_text(winner.ws() / "plan.txt"), "v1");
        ASSERT_TRUE(cancel_checkout_file(*winner.conn, id)) << "round " << round;
    }
}

TEST(Checkout, DeliversTheWorkingCopyAndTheManifestChecksum) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string listed = store::sha256_hex("content");
    const std::string id =
        test::seed_file(*ann->conn, "plan.txt", "content", "docs", "aaaaaaaaaaaa", listed);

    auto path = checkout_file(*ann->conn, id, std::string("indefinite"));
    ASSERT_TRUE(path.has_value()) << path.error().display();
    EXPECT_EQ(*path, (ann->ws() / "plan.txt").string());
    EXPECT_EQ(test::read_text(*path), "content");
    EXPECT_EQ(read_checksum_record(*ann->conn, id), listed);
    // Decrypted content, for its owner's eyes only, whatever the umask.
    EXPECT_EQ(test::mode_of(*path), 0600u);
    EXPECT_EQ(test::mode_of(ann->ws()), 0700u);
    EXPECT_EQ(test::mode_of(ann->ws() / ".checksums"), 0700u);
    EXPECT_EQ(test::mode_of(ann->ws() / ".checksums" / (id + ".sha256")), 0600u);
    auto lock = test::stored_lock(*ann->conn, id);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->lock_type, store::LockType::Indefinite);
    EXPECT_EQ(lock->expires_at, std::nullopt);
    auto history = test::stored_history(*ann->conn, id);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], store::history_entry_for_lock(*lock));

    // Any existing lock blocks, the user's own included; other lock types are timed.
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
              "File is already locked");
    ASSERT_TRUE(cancel_checkout_file(*ann->conn, id));
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::string("Indefinite")));
    lock = test::stored_lock(*ann->conn, id);
    ASSERT_TRUE(lock && lock->expires_at);
    EXPECT_EQ(lock->lock_type, store::LockType::Timed);
    EXPECT_EQ(lock->expires_at->seconds - lock->locked_at.seconds, 24 * 3600);

    EXPECT_EQ(checkout_file(*ann->conn, "nope", std::nullopt).error().display(),
              "File not found: nope");
}

// With write access to the bucket alone, two files' blobs can be swapped: both open under the
// workspace key, and only the entry's checksum tells that the content is another file's.
TEST(Checkout, ContentThatDoesNotMatchItsChecksumIsRefusedAndNothingIsWritten) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string a = test::seed_file(*ann->conn, "a.txt", "alpha");
    const std::string b = test::seed_file(*ann->conn, "b.txt", "bravo");
    test::swap_blobs(*ann->conn, a, b);

    const std::string text =
        "Checksum mismatch for a.txt: the stored content is not the version the workspace lists";
    EXPECT_EQ(checkout_file(*ann->conn, a, std::nullopt).error().display(), text);
    EXPECT_FALSE(fs::exists(ann->ws() / "a.txt"));
    EXPECT_EQ(read_checksum_record(*ann->conn, a), std::nullopt);
    EXPECT_FALSE(test::stored_lock(*ann->conn, a).has_value());

    // A listed checksum that is not the content's is refused the same way.
    const std::string c =
        test::seed_file(*ann->conn, "c.txt", "charlie", "", std::nullopt, std::string(64, 'c'));
    EXPECT_EQ(checkout_file(*ann->conn, c, std::nullopt).error().display(),
              "Checksum mismatch for c.txt: the stored content is not the version the workspace "
              "lists");
    EXPECT_FALSE(fs::exists(ann->ws() / "c.txt"));
}

// Whatever sits at the working-copy path and is not an unmodified copy of this file stays, and
// no lock is claimed.
TEST(Checkout, NeverReplacesAFileThatIsNotAnUnmodifiedCopy) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1", "a");
    const std::string twin = test::seed_file(*ann->conn, "plan.txt", "other", "b");
    const fs::path copy = ann->ws() / "plan.txt";
    const std::string refused =
        "The file at '" + copy.string() +
        "' has changes that were never checked in. Move or rename it, then check out again.";

    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    // The same-named file of another folder would land on this working copy, held or checked
    // in (check-in leaves the copy), and the other way round.
    const std::string others_copy = "The file at '" + copy.string() +
                                    "' is the working copy of another file of that name, in {}. "
                                    "Move or rename it, then check out again.";
    EXPECT_EQ(checkout_file(*ann->conn, twin, std::nullopt).error().display(),
              fmt::format(fmt::runtime(others_copy), "a"));
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(twin)));
    ASSERT_TRUE(record_force_unlock(*ann->conn, id, ""));
    remove_checksum_record(*ann->conn, id);
    EXPECT_EQ(checkout_file(*ann->conn, twin, std::nullopt).error().display(),
              fmt::format(fmt::runtime(others_copy), "a"));
    fs::remove(copy);
    ASSERT_TRUE(checkout_file(*ann->conn, twin, std::nullopt));
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
              fmt::format(fmt::runtime(others_copy), "b"));
    ASSERT_TRUE(record_force_unlock(*ann->conn, twin, ""));
    fs::remove(copy);
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));

    // The lock went (expired and swept, say) while the user kept editing.
    test::write_text(copy, "unsaved edits");
    ASSERT_TRUE(record_force_unlock(*ann->conn, id, ""));
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(), refused);
    EXPECT_EQ(test::read_text(copy), "unsaved edits");
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));

    // Untouched, the copy is simply delivered again.
    test::write_text(copy, "v1");
    EXPECT_TRUE(checkout_file(*ann->conn, id, std::nullopt));

    // The user editing under their own lock hears that it is locked.
    test::write_text(copy, "editing");
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
              "File is already locked");

    // Without a record, a file holding the listed content is replaced; anything else, and a
    // directory, count as foreign.
    ASSERT_TRUE(record_force_unlock(*ann->conn, id, ""));
    remove_checksum_record(*ann->conn, id);
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(), refused);
    test::write_text(copy, "v1");
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    ASSERT_TRUE(record_force_unlock(*ann->conn, id, ""));
    fs::remove(copy);
    fs::create_directory(copy);
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(), refused);
}

TEST(Checkout, RefusedNamesAndIdsClaimNothing) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    test::ScopedHome scoped_home(ann->home.path()); // the workspace is the config folder
    test::write_text(ann->ws() / "config.json", "{\"bucket\":\"mine\"}");

    const std::string config = test::seed_file(*ann->conn, "config.json", "{}");
    const std::string dots = test::seed_file(*ann->conn, "..x", "x");
    const std::string escaping = test::seed_file(*ann->conn, "x", "x", "", "../../x");
    EXPECT_EQ(checkout_file(*ann->conn, config, std::nullopt).error().display(),
              "Invalid file name: 'config.json' is reserved in the workspace folder");
    EXPECT_EQ(checkout_file(*ann->conn, dots, std::nullopt).error().display(),
              "Invalid file name: directory traversal");
    EXPECT_EQ(checkout_file(*ann->conn, escaping, std::nullopt).error().display(),
              "File not found: ../../x");
    EXPECT_EQ(test::read_text(ann->ws() / "config.json"), "{\"bucket\":\"mine\"}");
    for (const std::string& id : {config, dots}) {
        EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
        EXPECT_TRUE(test::stored_history(*ann->conn, id).empty());
    }
}

TEST(Checkout, FailureAfterTheClaimDeletesTheLockAgain) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    ASSERT_TRUE(store::delete_object(ann->conn->client(), store::blob_object_key(id)));
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
              "S3 error: Object not found: .varnholt/files/" + id);
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_EQ(test::stored_history(*ann->conn, id).size(), 1u); // the "locked" line stays

    // A blob sealed under another key opens to nothing; no local file is written.
    store::WorkspaceKey other{};
    other.fill(0x17);
    ASSERT_TRUE(store::put_object(ann->conn->client(), store::blob_object_key(id),
                                  *store::encrypt_blob("v2", other), false));
    auto r = checkout_file(*ann->conn, id, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("Crypto error: Decryption failed: "));
    EXPECT_FALSE(fs::exists(ann->ws() / "plan.txt"));
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));

    // Only the lock this check-out wrote is taken back: one Bob took while its delivery was on
    // its way (Ann's broken by force) stays his.
    ASSERT_TRUE(store::put_object(ann->conn->client(), store::blob_object_key(id),
                                  *store::encrypt_blob("v1", ann->conn->key()), false));
    FaultProxy proxy;
    auto slow_ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    proxy.add(FaultRule::hold().only("GET").at(store::blob_object_key(id)).answering(500, ""));
    proxy.add(FaultRule::status_only(500).only("GET").at(store::blob_object_key(id)).forever());
    auto bob = test::make_user(bucket, "Bob");
    auto anns = std::async(std::launch::async,
                           [&] { return checkout_file(*slow_ann->conn, id, std::nullopt); });
    for (int i = 0; i < 3000 && proxy.held().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(record_force_unlock(*bob->conn, id, "needed it"));
    ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
    proxy.release();
    EXPECT_FALSE(anns.get().has_value());
    auto kept = test::stored_lock(*bob->conn, id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->locked_by, "Bob");
}

// When the create-only write fails for another reason than an existing lock, the existence test
// and the read-back decide; an unknown answer never turns into an overwrite.
// One seeded file, the key of its lock and a lock of Zed's for it, for the claim's fault cases.
struct ClaimFixture {
    std::string bucket = test::create_test_bucket();
    std::unique_ptr<test::User> setup = test::make_user(bucket, "Ann");
    std::string id = test::seed_file(*setup->conn, "plan.txt", "v1");
    std::string key = store::lock_object_key(id);
    std::string zed_lock = *store::lock_file_json(store::new_indefinite_lock(id, "Zed"));
};

constexpr const char* kUnavailableText =
    "S3 error: S3 operation failed: HTTP 500 \u2014 Storage service temporarily unavailable. "
    "Please try again.";

TEST(Checkout, FallbackClaim) {
    const ClaimFixture f;
    const auto& [bucket, setup, id, key, zed_lock] = f;
    const std::string unavailable = kUnavailableText;

    struct Case {
        const char* what;
        std::vector<FaultRule> rules; // after the create-only PUT's 501
        std::string error;            // empty: the check-out succeeds
        bool lock_left;
        std::size_t puts; // PUT requests sent
    };
    const std::vector<Case> cases = {
        // Unknown whether a lock exists: nothing is written.
        // (The first GET fetches the manifest.)
        {"existence test fails",
         {FaultRule::pass().only("GET"), FaultRule::status_only(500).only("GET")},
         unavailable,
         false,
         1},
        // The object (ours, as it happens) is left alone.
        {"read-back fails",
         {FaultRule::pass().only("GET").times(2), FaultRule::status_only(500).only("GET")},
         unavailable,
         true,
         2},
        {"read-back names another holder",
         {FaultRule::pass().only("GET").times(2), FaultRule::reply(200, zed_lock).only("GET")},
         "File is locked by Zed (race condition)",
         true,
         2},
        // lock, plain lock, history line
        {"read-back is ours", {}, "", true, 3},
    };
    for (const Case& k : cases) {
        FaultProxy proxy;
        proxy.add(FaultRule::status_only(501).only("PUT"));
        for (const FaultRule& rule : k.rules) {
            proxy.add(rule);
        }
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
        auto r = checkout_file(*ann->conn, id, std::nullopt);
        if (k.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "v1");
        } else {
            ASSERT_FALSE(r.has_value()) << k.what;
            EXPECT_EQ(r.error().display(), k.error) << k.what;
            EXPECT_FALSE(fs::exists(ann->ws() / "plan.txt")) << k.what;
        }
        EXPECT_EQ(test::object_exists(*setup->conn, key), k.lock_left) << k.what;
        std::size_t puts = 0;
        for (const auto& seen : proxy.requests()) {
            puts += seen.method == "PUT" ? 1 : 0;
        }
        EXPECT_EQ(puts, k.puts) << k.what;
        ASSERT_TRUE(store::delete_object(setup->conn->client(), key));
    }
}

// A create-only write that failed or met a lock is never followed by a plain write: one taken
// by another user meanwhile would be replaced and both would hold the file. Its own lock, stored
// although the answer was lost, is recognised by its body. Only a service that says it does not
// implement the condition gets the plain write.
TEST(Checkout, ClaimAfterALostOrFailedCreateOnlyWrite) {
    struct Case {
        const char* what;
        FaultRule rule;    // on PUTs of the lock
        bool zed_holds;    // Zed's lock is there before the check-out
        std::string error; // empty: the check-out succeeds
        bool plain_write = false;
        bool trusted = false; // the connection has seen its conditions honoured
    };
    const ClaimFixture f;
    const auto& [bucket, setup, id, key, zed_lock] = f;
    const std::vector<Case> cases = {
        {"answer lost, the attempt after it refused", FaultRule::lose_answer(), false, ""},
        {"every attempt fails, no lock there", FaultRule::status_only(500).forever(), false,
         kUnavailableText},
        {"every attempt fails, another user's lock there", FaultRule::status_only(500).forever(),
         true, "File is already locked"},
        {"NotImplemented with a 400",
         FaultRule::s3_error(400, "NotImplemented", "Conditional writes are not implemented"),
         false, "", true},
        // Where conditions were honoured, a 501 comes from something in between: a plain write
        // would give two holders.
        {"501 where conditions were honoured",
         FaultRule::s3_error(501, "NotImplemented",
                             "A header you provided implies functionality that is not implemented"),
         false,
         "S3 error: S3 operation failed: HTTP 501 \u2014 A header you provided implies "
         "functionality that is not implemented",
         false, true},
    };
    for (const Case& k : cases) {
        if (k.zed_holds) {
            ASSERT_TRUE(store::put_object(setup->conn->client(), key, zed_lock, false));
        }
        FaultProxy proxy;
        FaultRule rule = k.rule;
        proxy.add(rule.only("PUT").at(key));
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        if (k.trusted) {
            ann->conn->client().trust_conditions();
        }
        auto r = checkout_file(*ann->conn, id, std::nullopt);
        auto lock = test::stored_lock(*setup->conn, id);
        if (k.error.empty()) {
            ASSERT_TRUE(r.has_value()) << k.what << ": " << r.error().display();
            EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "v1") << k.what;
            ASSERT_TRUE(lock.has_value()) << k.what;
            EXPECT_EQ(lock->locked_by, "Ann") << k.what;
        } else {
            ASSERT_FALSE(r.has_value()) << k.what;
            EXPECT_EQ(r.error().display(), k.error) << k.what;
            EXPECT_FALSE(fs::exists(ann->ws() / "plan.txt")) << k.what;
            EXPECT_EQ(lock.has_value(), k.zed_holds) << k.what;
            if (lock) {
                EXPECT_EQ(lock->locked_by, "Zed") << k.what;
            }
        }
        std::size_t plain_writes = 0;
        for (const auto& seen : proxy.requests()) {
            if (seen.method == "PUT" && seen.target.find(key) != std::string::npos) {
                plain_writes += seen.headers.count("if-none-match") == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(plain_writes, k.plain_write ? 1u : 0u) << k.what;
        (void)store::delete_object(setup->conn->client(), key);
    }
}

TEST(Checkout, FailedHistoryAppendIsOnlyADiagnostic) {
    const std::string bucket = test::create_test_bucket();
    auto setup = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*setup->conn, "plan.txt", "v1");
    FaultProxy proxy;
    proxy.add(FaultRule::pass().only("PUT"));                                  // the lock
    proxy.add(FaultRule::s3_error(403, "AccessDenied", "denied").only("PUT")); // the history
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    test::DiagCapture diag;
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    const auto lines = diag.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[varnholt] Failed to record lock history for " + id +
                            ": S3 operation failed: HTTP 403 — Access denied. Check that your "
                            "access key and secret key are correct.\n");
}

} // namespace
} // namespace varnholt::workflow
