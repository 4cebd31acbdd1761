// Cancelled check-outs and forced unlocks.
#include <gtest/gtest.h>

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

// Line breaks (CR and LF) are deleted outright, not turned into spaces, and only then is the rest
// capped at 200 characters, counted per character rather than per byte; tabs, spaces and an empty
// reason pass through unchanged.
TEST(Unlock, ForceUnlockReasonKeepsTwoHundredCharactersWithoutLineBreaks) {
    const std::string e_acute = "\xC3\xA9";
    const std::string emoji = "\xF0\x9F\x94\x92"; // 🔒
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    struct Case {
        std::string reason;
        std::string stored;
    };
    // Traced: 250 newlines plus ten letters keep the ten letters, because stripping comes before
    // the cap; 201 e_acute strings are 402 bytes but are cut to 200 characters; 199 emoji, a CR
    // and two more emoji become 201 characters after stripping, so one is dropped.
    const Case cases[] = {
        {"", ""},
        {"away\r\non leave\n", "awayon leave"},
        {repeat("\n", 250) + "abcdefghij", "abcdefghij"},
        {repeat("x", 300), repeat("x", 200)},
        {repeat(e_acute, 200), repeat(e_acute, 200)},
        {repeat(e_acute, 201), repeat(e_acute, 200)},
        {repeat(emoji, 199) + "\r" + emoji + emoji, repeat(emoji, 200)},
        {"  tab\tand spaces  ", "  tab\tand spaces  "},
    };
    for (const Case& k : cases) {
        // Streaming the input reason names the failing case in the test output.
        EXPECT_EQ(force_unlock_reason(k.reason), k.stored) << k.reason;
    }
}

// Ann's checkout leaves one history entry, so the force unlock by another user must be the second;
// it clears the stored lock object without touching the holder's local state.
TEST(Unlock, ForceUnlockBreaksAnyLockAndRecordsTheReason) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));

    ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Ann is away"));
    EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));
    auto history = test::stored_history(*bob->conn, id);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].action, store::LockAction::ForceUnlocked);
    EXPECT_EQ(history[1].by, "Bob");
    EXPECT_EQ(history[1].reason, "Ann is away");
    EXPECT_EQ(history[1].lock_type, std::nullopt);
    // The holder's working copy and record stay on the holder's machine.
    EXPECT_TRUE(fs::exists(ann->ws() / "plan.txt"));
    EXPECT_TRUE(read_checksum_record(*ann->conn, id).has_value());

    // No lock object, or an id nobody lists: still a line, with an empty reason kept.
    ASSERT_TRUE(record_force_unlock(*bob->conn, "gone00000000", ""));
    history = test::stored_history(*bob->conn, "gone00000000");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].reason, "");
    // An id that would leave the store's layout is refused with the not-found text.
    EXPECT_EQ(record_force_unlock(*bob->conn, "../manifest", "x").error().display(),
              "File not found: ../manifest");
}

// Every DELETE through the proxy answers 500 and the client makes a single attempt, so both
// removal paths fail on their first try.
TEST(Unlock, FailedLockDeleteWritesNoHistory) {
    const std::string bucket = test::create_test_bucket();
    FaultProxy proxy;
    proxy.add(FaultRule::status_only(500).only("DELETE").forever());
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    // Cancel deletes only a lock it read.
    auto lock = store::lock_file_json(
        store::new_indefinite_lock("f00000000001", "Ann", util::system_now()));
    ASSERT_TRUE(lock.has_value());
    // The lock object is stored directly, so cancel has a lock to read and then tries to delete
    // it.
    ASSERT_TRUE(store::put_object(ann->conn->client(), store::lock_object_key("f00000000001"),
                                  *lock, false));
    const std::string unavailable =
        "S3 error: S3 operation failed: HTTP 500 \u2014 Storage service temporarily unavailable. "
        "Please try again.";
    EXPECT_EQ(record_force_unlock(*ann->conn, "f00000000001", "r").error().display(), unavailable);
    EXPECT_EQ(cancel_checkout_file(*ann->conn, "f00000000001").error().display(), unavailable);
    // Both calls failed at the delete, and neither left a history entry for the file.
    EXPECT_TRUE(test::stored_history(*ann->conn, "f00000000001").empty());
}

// The two seeds share the name plan.txt under different folders, so both point at the same working
// copy path, while only the first is checked out here.
TEST(Unlock, CancelDiscardsOnlyACopyThisMachineDelivered) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1", "a");
    const std::string twin = test::seed_file(*ann->conn, "plan.txt", "other", "b");
    const fs::path copy = ann->ws() / "plan.txt";

    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(copy, "edits to throw away");
    // The same-named file of another folder was never delivered here: its cancel leaves the
    // working copy of the first one alone.
    ASSERT_TRUE(cancel_checkout_file(*ann->conn, twin));
    EXPECT_EQ(test::read_text(copy), "edits to throw away");

    ASSERT_TRUE(cancel_checkout_file(*ann->conn, id));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(read_checksum_record(*ann->conn, id), std::nullopt);
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    auto history = test::stored_history(*ann->conn, id);
    ASSERT_EQ(history.size(), 2u);
    // The expected entry is built with the stored timestamp, so the comparison does not depend on
    // the clock.
    EXPECT_EQ(history[1], store::history_entry_now(id, "Ann", history[1].at));

    // A file the user put there by hand has no record: it stays. So does a cancel twice.
    test::write_text(copy, "mine");
    // With no checksum record and no lock left, cancel still succeeds and leaves the file in
    // place.
    ASSERT_TRUE(cancel_checkout_file(*ann->conn, id));
    EXPECT_EQ(test::read_text(copy), "mine");
    // An id absent from the listing also succeeds, while a traversal id is refused as not found.
    EXPECT_TRUE(cancel_checkout_file(*ann->conn, "notlisted000"));
    EXPECT_EQ(cancel_checkout_file(*ann->conn, "../../x").error().display(),
              "File not found: ../../x");
}

} // namespace
} // namespace varnholt::workflow
