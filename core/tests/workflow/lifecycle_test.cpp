// Two users on one bucket through a whole edit, and the commands through the router.
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "store/layout.h"
#include "support/command_host.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/unlock.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;

// Bob seeds the file. Ann checks it out, edits it and checks it in. Bob's reads must show her
// version, blob and released lock.
TEST(Lifecycle, CheckOutEditCheckInIsSeenByTheOtherUser) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*bob->conn, "plan.txt", "first draft", "docs");
    // A copy taken before the check-in, so the version can be compared as before plus one.
    const store::FileEntry before = test::manifest_of(*bob->conn).files.at(id);

    // On success the result is the path of the checked-out copy in Ann's workspace.
    auto path = checkout_file(*ann->conn, id, std::nullopt);
    ASSERT_TRUE(path.has_value()) << path.error().display();
    const std::string edited = "second draft, much longer than the first";
    test::write_text(*path, edited);
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));

    const store::FileEntry after = test::manifest_of(*bob->conn).files.at(id);
    EXPECT_EQ(after.version, before.version + 1);
    EXPECT_EQ(after.size, edited.size());
    EXPECT_EQ(after.checksum_sha256, store::sha256_hex(edited));
    EXPECT_EQ(after.uploaded_by, "Ann");
    EXPECT_EQ(after.name, "plan.txt");
    EXPECT_EQ(after.folder, "docs");
    auto sealed =
        store::get_object(bob->conn->client(), store::blob_object_key(id), test::kAnyBody);
    ASSERT_TRUE(sealed.has_value());
    // Bob can open the blob Ann sealed because every test user shares one workspace key.
    EXPECT_EQ(store::decrypt_blob(*sealed, bob->conn->key()), edited);
    EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));

    // Bob's unchanged edit: no upload, the manifest object untouched, the lock released.
    ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
    EXPECT_EQ(test::read_text(bob->ws() / "plan.txt"), edited);
    // ETags taken before Bob's unchanged check-in. If they are equal afterwards, neither object
    // was rewritten.
    const std::string manifest_etag = test::etag_of(*bob->conn, store::kManifestKey);
    const std::string blob_etag = test::etag_of(*bob->conn, store::blob_object_key(id));
    ASSERT_TRUE(checkin_file(*bob->conn, id, std::nullopt));
    EXPECT_EQ(test::etag_of(*bob->conn, store::kManifestKey), manifest_etag);
    EXPECT_EQ(test::etag_of(*bob->conn, store::blob_object_key(id)), blob_etag);
    // The entry read through Ann's connection equals the one from after Ann's check-in, so Bob's
    // check-in left it as it was.
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id), after);
    EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));

    // Each checkout and check-in pair leaves a Locked then Unlocked entry, even when nothing was
    // uploaded.
    std::vector<std::pair<store::LockAction, std::string>> seen;
    for (const auto& e : test::stored_history(*ann->conn, id)) {
        seen.emplace_back(e.action, e.by);
    }
    using A = store::LockAction;
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<A, std::string>>{
            {A::Locked, "Ann"}, {A::Unlocked, "Ann"}, {A::Locked, "Bob"}, {A::Unlocked, "Bob"}}));
}

// Members taking turns on one file find their own clean copy replaced every round, whoever
// checked in since; only a copy edited after its check-in is refused.
TEST(Lifecycle, MembersTakingTurnsKeepCheckingOut) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*bob->conn, "plan.txt", "draft");
    std::string latest = "draft";
    // Three rounds of two users give six check-ins. Each checkout must show the text the previous
    // user wrote, which proves the clean copy is replaced.
    for (int round = 1; round <= 3; ++round) {
        for (const test::User* user : {ann.get(), bob.get()}) {
            const std::string who = user->conn->display_name();
            auto path = checkout_file(*user->conn, id, std::nullopt);
            ASSERT_TRUE(path.has_value())
                << who << " round " << round << ": " << path.error().display();
            EXPECT_EQ(test::read_text(*path), latest);
            latest = "round " + std::to_string(round) + " by " + who;
            test::write_text(*path, latest);
            ASSERT_TRUE(checkin_file(*user->conn, id, std::nullopt));
        }
    }
    // Version 1 from the seed plus six check-ins gives 7.
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).version, 7u);

    // Ann edits her copy of round 3, which Bob has superseded: her edits stay, no lock is taken.
    const fs::path copy = ann->ws() / "plan.txt";
    // Her copy still holds "round 3 by Ann"; Bob's later check-in superseded it. Writing over it
    // makes it an edit that was never checked in.
    test::write_text(copy, "Ann's late edit");
    EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
              "The file at '" + copy.string() +
                  "' has changes that were never checked in. Move or rename it, then check out "
                  "again.");
    EXPECT_EQ(test::read_text(copy), "Ann's late edit");
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
}

// After a forced unlock the former holder can neither release the new holder's lock nor commit
// over their work; an expired lock of another user does not stand in the way.
TEST(Lifecycle, FormerHolderCannotEndTheNewHoldersLock) {
    const std::string bucket = test::create_test_bucket();
    util::UtcTime now = util::system_now();
    // The clock lambda captures now by reference, so assigning now later moves Ann's clock, while
    // Bob stays on the system clock.
    auto ann = test::make_user(bucket, "Ann", test::moto_endpoint(), test::patient_timing(),
                               [&now] { return now; });
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");

    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "Ann's late edit");
    ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Ann is away"));
    ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
    const store::LockFile bobs = *test::stored_lock(*bob->conn, id);
    const std::string since = util::format_rfc3339(bobs.locked_at);

    // kLockBrokenByText is filled with Bob's name twice and the time his lock was taken.
    EXPECT_EQ(checkin_file(*ann->conn, id, std::nullopt).error().display(),
              fmt::format(fmt::runtime(kLockBrokenByText), "Bob", "Bob", since));
    EXPECT_EQ(cancel_checkout_file(*ann->conn, id).error().display(),
              "File is locked by Bob since " + since);
    // The refusals changed nothing: Bob's lock, the version, Ann's copy and her checksum record
    // are all as they were.
    EXPECT_EQ(test::stored_lock(*bob->conn, id), bobs);
    EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
    EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "Ann's late edit");
    EXPECT_TRUE(read_checksum_record(*ann->conn, id).has_value());

    // 24 hours and 300 seconds later Bob's lock is expired by Ann's clock: it no longer counts.
    now = *util::add_seconds(*bobs.expires_at, 301);
    // Succeeds now because Bob's expired lock no longer blocks. Ann's upload lands and the lock
    // object is removed.
    ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
    EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).uploaded_by, "Ann");
    EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));
}

// The command forms: the replies the page receives.
TEST(Lifecycle, CommandReplies) {
    using util::Json;
    // A default CommandHost has its own AppState, into which Ann's Connection is moved below.
    test::CommandHost<> host;
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    const fs::path ws = ann->ws();
    session::with_write_access(host.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = std::move(ann->conn);
    });
    const Json file{{"fileId", id}};

    // The reply is the checkout path as a JSON string. A second checkout by the same holder is
    // refused.
    EXPECT_EQ(host.call("checkout_file", file), Json((ws / "plan.txt").string()));
    EXPECT_EQ(host.call("checkout_file", file).error(), "File is already locked");
    test::write_text(ws / "plan.txt", "v2");
    EXPECT_EQ(host.call("checkin_file", file), Json(nullptr));
    EXPECT_EQ(host.call("checkin_file", Json{{"fileId", "nope"}}).error(), "File not found: nope");
    EXPECT_EQ(host.call("force_unlock_file", Json{{"fileId", id}, {"reason", "a\nb\r"}}),
              Json(nullptr));
    EXPECT_EQ(host.call("cancel_checkout_file", file), Json(nullptr));

    // The Connection now lives in the host's state, so it is read back through the slot.
    const auto& conn = *host.state.slot();
    // Only the one check-in of "v2" raised the version from the seeded 1.
    EXPECT_EQ(test::manifest_of(conn).files.at(id).version, 2u);
    const auto history = test::stored_history(conn, id);
    // The reason sits at index 2, after the checkout's Locked entry and the check-in's Unlocked
    // entry.
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[2].reason, "ab");
}

} // namespace
} // namespace varnholt::workflow
