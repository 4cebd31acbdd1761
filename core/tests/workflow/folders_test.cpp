// Folders, moving and deleting against moto, and the routing of this module's commands.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "store/layout.h"
#include "store/manifest_lock.h"
#include "support/command_host.h"
#include "support/fault_proxy.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/lifecycle_support.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using test::FaultProxy;
using test::FaultRule;

// Seeds eight files into folders that include a repeated "ab", a repeated "a" and the root "". It
// expects each non-root folder once, in byte order: "A" (0x41) before "a" (0x61), and "a/b" before
// "ab" because '/' (0x2F) sorts below 'b'.
TEST(Folders, ListedOnceEachInByteOrder) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    // With no files yet, no folders are listed.
    EXPECT_EQ(list_folders(*ann->conn), std::vector<std::string>{});
    int n = 0;
    for (const char* folder : {"b", "a/b", "ab", "A", "a", "", "ab", "a"}) {
        // Each file gets a distinct name from f0 to f7, so only the folders repeat.
        test::seed_file(*ann->conn, "f" + std::to_string(n++), "x", folder);
    }
    EXPECT_EQ(list_folders(*ann->conn), (std::vector<std::string>{"A", "a", "a/b", "ab", "b"}));
}

TEST(MoveFile, ConflictsAndWhatAMoveKeeps) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string docs = test::seed_file(*ann->conn, "d.txt", "d", "docs");
    const std::string lower = test::seed_file(*ann->conn, "report.pdf", "l", "docs");
    const std::string upper = test::seed_file(*ann->conn, "Report.pdf", "u");
    const std::string namesake = test::seed_file(*ann->conn, "d.txt", "root's d");

    // The failing moves come first, and each must leave the manifest as it was. The root folder
    // appears as "the root folder" in the message, while other folders appear by their text.
    EXPECT_EQ(move_file(*ann->conn, docs, "").error().display(),
              "A file named 'd.txt' already exists in the root folder");
    EXPECT_EQ(move_file(*ann->conn, namesake, "docs").error().display(),
              "A file named 'd.txt' already exists in docs");
    EXPECT_EQ(move_file(*ann->conn, "0123456789ab", "x").error().display(),
              "File not found: 0123456789ab");
    // A newline in the target folder is refused as a control character.
    EXPECT_EQ(move_file(*ann->conn, docs, "new\nline").error().display(),
              "Invalid folder name: contains control character");
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(docs).folder, "docs");
    // After the refused moves, no manifest lock object is left in the bucket.
    EXPECT_TRUE(store::head_object(ann->conn->client(), store::kManifestLockKey) == false);

    // Names compare case-sensitively; a file someone else holds moves with its lock untouched.
    ASSERT_TRUE(checkout_file(*bob->conn, upper, std::nullopt));
    // Bob's checkout creates the lock object, and its ETag is recorded so the move can be shown
    // not to rewrite it.
    const std::string lock_etag = test::etag_of(*ann->conn, store::lock_object_key(upper));
    const store::FileEntry before = test::manifest_of(*ann->conn).files.at(upper);
    ASSERT_TRUE(move_file(*ann->conn, upper, "docs"));
    store::FileEntry moved = test::manifest_of(*ann->conn).files.at(upper);
    EXPECT_EQ(moved.folder, "docs");
    // Copying the old folder back lets one equality check prove that the move changed nothing but
    // the folder field.
    moved.folder = before.folder;
    EXPECT_EQ(moved, before);
    EXPECT_EQ(test::etag_of(*ann->conn, store::lock_object_key(upper)), lock_etag);
    // "Report.pdf" joined "report.pdf" in docs without a conflict, since the names differ only by
    // case.
    EXPECT_EQ(test::manifest_of(*ann->conn).files.at(lower).folder, "docs");

    // Folder texts are kept exactly, and a folder goes when its last file leaves.
    ASSERT_TRUE(move_file(*ann->conn, docs, " a/b "));
    ASSERT_TRUE(move_file(*ann->conn, lower, ""));
    ASSERT_TRUE(move_file(*ann->conn, upper, ""));
    // Once docs, lower and upper have left, "docs" has no files and is no longer listed. The
    // leading and trailing spaces of " a/b " survive.
    EXPECT_EQ(list_folders(*ann->conn), std::vector<std::string>{" a/b "});
}

// A move into the folder the file is already in (asked twice, or done again after the program
// was killed once its save had landed) is done already: success, and the manifest is not written.
TEST(MoveFile, IntoItsOwnFolderSucceedsAndChangesNothing) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string root = test::seed_file(*ann->conn, "notes.txt", "r");
    const std::string archived = test::seed_file(*ann->conn, "notes.txt", "a", "archive");
    const std::pair<std::string, std::string> moves[] = {{root, ""}, {archived, "archive"}};
    for (const auto& [id, folder] : moves) {
        SCOPED_TRACE(folder);
        // The manifest ETag is taken before the move; an equal ETag afterwards shows the manifest
        // was not written.
        const std::string before = test::etag_of(*ann->conn, store::kManifestKey);
        ASSERT_TRUE(move_file(*ann->conn, id, folder));
        EXPECT_EQ(test::etag_of(*ann->conn, store::kManifestKey), before);
        EXPECT_EQ(test::manifest_of(*ann->conn).files.at(id).folder, folder);
    }
    // Done again after a kill: the first run's save landed, and a fresh program repeats it.
    ASSERT_TRUE(move_file(*ann->conn, root, "drafts"));
    const std::string landed = test::etag_of(*ann->conn, store::kManifestKey);
    // A second user object for Ann stands for a freshly started program that holds no state from
    // the first.
    auto restarted = test::make_user(bucket, "Ann");
    ASSERT_TRUE(move_file(*restarted->conn, root, "drafts"));
    EXPECT_EQ(test::etag_of(*ann->conn, store::kManifestKey), landed);
    // The repeated move leaves no manifest lock behind.
    EXPECT_FALSE(test::object_exists(*ann->conn, store::kManifestLockKey));
}

TEST(MoveFile, TwoClientsMovingDifferentFilesAtOnceBothSurvive) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string one = test::seed_file(*ann->conn, "one.txt", "1");
    const std::string two = test::seed_file(*ann->conn, "two.txt", "2");

    // There are ten rounds, each moving both files into a new folder, so a lost update would show
    // as one file still sitting in the previous round's folder.
    for (int round = 0; round < 10; ++round) {
        const std::string target = "round" + std::to_string(round);
        // Both threads wait on the latch so that their moves start together and contend for the
        // manifest lock.
        std::latch start(2);
        // A client refused by the other's manifest lock tries again, as the user would.
        auto mover = [&](const session::Connection* c, const std::string* id) {
            return std::async(std::launch::async, [c, id, &start, &target] {
                start.arrive_and_wait();
                // Only the two lock-contention texts are retried, at most 200 times. Any other
                // error text is returned and fails the round at once.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    auto moved = move_file(*c, *id, target);
                    if (moved) {
                        // An empty string stands for success, so the EXPECT_EQ checks below print
                        // the error text when a move fails.
                        return std::string();
                    }
                    const std::string text = moved.error().display();
                    if (text != store::kManifestLockHeldText &&
                        text != store::kManifestLockGrabbedText) {
                        return text;
                    }
                }
                return std::string("never got the manifest lock");
            });
        };
        auto a = mover(ann->conn.get(), &one);
        auto b = mover(bob->conn.get(), &two);
        EXPECT_EQ(a.get(), "") << round;
        EXPECT_EQ(b.get(), "") << round;
        const store::Manifest m = test::manifest_of(*ann->conn);
        EXPECT_EQ(m.files.at(one).folder, target);
        // Both files must land in the target folder, which shows that neither client's save
        // overwrote the other's.
        EXPECT_EQ(m.files.at(two).folder, target);
    }
}

// Writes a lock object straight to the store, bypassing checkout, so a test can plant any holder,
// expiry or malformed body.
void put_lock(const session::Connection& c, const std::string& id, const std::string& body) {
    ASSERT_TRUE(store::put_object(c.client(), store::lock_object_key(id), body, false));
}

std::string timed_lock(const std::string& id, const std::string& holder,
                       std::int64_t seconds_past_expiry) {
    const util::UtcTime now = util::system_now();
    // Backdates the lock's start by 3600 + seconds_past_expiry. The case labels below read this as
    // an expiry seconds_past_expiry ago, so -3000 means a lock that is still live for another 3000
    // s.
    const util::UtcTime taken{now.seconds - 3600 - seconds_past_expiry, 0};
    return *store::lock_file_json(*store::new_timed_lock(id, holder, 1, taken));
}

TEST(DeleteFile, ALiveLockOfAnotherUserBlocksEverythingElseDoesNot) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    struct Case {
        const char* what;
        std::function<std::string(const std::string& id)> lock; // "" : no lock object
        bool blocked;
    };
    // The cases expect a lock 290 s past expiry to block and one 301 s past expiry not to, so the
    // grace period after expiry lies between those two values. Unreadable lock bodies and the
    // deleter's own lock do not block.
    const std::vector<Case> cases = {
        {"held by Bob", [](const std::string& id) { return timed_lock(id, "Bob", -3000); }, true},
        {"Bob's, 290 s past expiry (inside the grace even on a slow run)",
         [](const std::string& id) { return timed_lock(id, "Bob", 290); }, true},
        {"Bob's indefinite",
         [](const std::string& id) {
             return *store::lock_file_json(store::new_indefinite_lock(id, "Bob"));
         },
         true},
        {"Bob's, 301 s past expiry",
         [](const std::string& id) { return timed_lock(id, "Bob", 301); }, false},
        {"Ann's own", [](const std::string& id) { return timed_lock(id, "Ann", -3000); }, false},
        {"not JSON", [](const std::string&) { return std::string("{{junk"); }, false},
        {"not UTF-8", [](const std::string&) { return std::string("{\"locked_by\":\"\xff\"}"); },
         false},
        {"no lock", [](const std::string&) { return std::string(); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = test::seed_file(*ann->conn, "f" + std::to_string(n++), "x");
        const std::string body = c.lock(id);
        // An empty body means no lock object is written for that case.
        if (!body.empty()) {
            put_lock(*ann->conn, id, body);
        }
        // A history object is created so the test can see whether deletion removes it too.
        ASSERT_TRUE(
            store::append_object_line(ann->conn->client(), store::history_object_key(id), "{}"));
        auto deleted = delete_file(*ann->conn, id);
        const bool listed = test::manifest_of(*ann->conn).files.contains(id);
        const bool blob = test::object_exists(*ann->conn, store::blob_object_key(id));
        const bool history = test::object_exists(*ann->conn, store::history_object_key(id));
        const bool lock = test::object_exists(*ann->conn, store::lock_object_key(id));
        // A blocked delete must leave all four objects in place; an allowed one must remove all
        // four.
        if (c.blocked) {
            EXPECT_EQ(deleted.error().display(), "Cannot delete — file is being edited by Bob")
                << c.what;
            EXPECT_TRUE(listed && blob && history && lock) << c.what;
        } else {
            // gtest evaluates the streamed message only when the check fails, so error() is read
            // only when there is no value.
            EXPECT_TRUE(deleted.has_value()) << c.what << ": " << deleted.error().display();
            EXPECT_FALSE(listed || blob || history || lock) << c.what;
        }
    }

    // Deleting what is not listed succeeds; an id that cannot name a key is refused.
    EXPECT_TRUE(delete_file(*ann->conn, "0123456789ab"));
    // An id containing a slash is refused with the not-found text rather than deleted.
    EXPECT_EQ(delete_file(*ann->conn, "a/b").error().display(), "File not found: a/b");
}

TEST(DeleteFile, WorkingCopyAndRecordStayOnDisk) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "x");
    // Ann's checkout puts a working copy and a checksum record in her workspace.
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    ASSERT_TRUE(delete_file(*ann->conn, id));
    // Deletion touches only the store: the local working copy and its .sha256 record remain, while
    // the lock object is removed.
    EXPECT_TRUE(fs::exists(ann->ws() / "plan.txt"));
    EXPECT_TRUE(fs::exists(ann->ws() / ".checksums" / (id + ".sha256")));
    EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
}

TEST(DeleteFile, RefusedWhenTheLockCannotBeRead) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "x");
    // Ann's own live lock would not block her, so any refusal here must come from failing to read
    // it.
    put_lock(*ann->conn, id, timed_lock(id, "Ann", -3000));

    FaultProxy proxy;
    // Every GET through the proxy fails with 503 for as long as the test runs.
    proxy.add(FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.")
                  .only("GET")
                  .forever());
    store::S3Timing timing = test::single_attempt_timing();
    // With one request per attempt, the lock read makes three requests.
    timing.program_max_attempts = 3; // the lock read's own attempts, one request each
    auto faulty = test::make_user(bucket, "Ann", proxy.endpoint(), timing);
    auto deleted = delete_file(*faulty->conn, id);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_TRUE(deleted.error().display().starts_with("S3 error: S3 operation failed: HTTP 503"))
        << deleted.error().display();
    // The create-only claim met the lock, which could then not be read.
    const auto seen = proxy.requests();
    // One claiming PUT plus three failed GETs gives four requests, and no DELETE follows.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "PUT");
    // The upstream answered 412 because the create-only claim found the lock object already there.
    EXPECT_EQ(seen[0].upstream_status, 412);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, "GET") << seen[i].target;
    }
    // After the failed read, the blob, the lock and the manifest entry are all still present.
    EXPECT_TRUE(test::object_exists(*ann->conn, store::blob_object_key(id)));
    EXPECT_TRUE(test::object_exists(*ann->conn, store::lock_object_key(id)));
    EXPECT_TRUE(test::manifest_of(*ann->conn).files.contains(id));
}

// Where the store implements no conditions, the deletion cannot hold the file's lock object; it
// still judges the lock that is there, and deletes everything once the entry is gone.
TEST(DeleteFile, OnAStoreWithoutConditionsTheLockIsStillJudged) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    struct Case {
        const char* what;
        std::string holder; // "": no lock object
        bool blocked;
    };
    const Case cases[] = {
        {"no lock", "", false}, {"Ann's own", "Ann", false}, {"Bob's", "Bob", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string id = test::seed_file(*bob->conn, std::string(k.what) + ".txt", k.what);
        if (!k.holder.empty()) {
            put_lock(*bob->conn, id, timed_lock(id, k.holder, -3000));
        }
        FaultProxy proxy;
        // Two methods times two condition headers gives four rules, each answering 501 to any
        // conditional PUT or DELETE.
        for (const char* method : {"PUT", "DELETE"}) {
            for (const char* header : {"If-None-Match", "If-Match"}) {
                proxy.add(FaultRule::s3_error(501, "NotImplemented", "not implemented")
                              .only(method)
                              .carrying(header)
                              .forever());
            }
        }
        // Ann deletes through the proxy, while Bob, connected directly, seeds and inspects the
        // bucket.
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        auto deleted = delete_file(*ann->conn, id);
        const bool listed = test::manifest_of(*bob->conn).files.contains(id);
        const bool lock = test::object_exists(*bob->conn, store::lock_object_key(id));
        // Bob's live lock still refuses Ann. With no lock, or with her own lock, the entry, the
        // lock and the blob are all removed.
        if (k.blocked) {
            EXPECT_EQ(deleted.error().display(), "Cannot delete — file is being edited by Bob");
            EXPECT_TRUE(listed && lock);
        } else {
            EXPECT_TRUE(deleted.has_value()) << deleted.error().display();
            EXPECT_FALSE(listed || lock);
            EXPECT_FALSE(test::object_exists(*bob->conn, store::blob_object_key(id)));
        }
    }
}

// The page's argument names reach these commands through the application's command table.
TEST(FolderCommands, AreRoutedWithThePagesArgumentNames) {
    test::CommandHost<> host;
    // Calling with only fileId shows that the route expects the camelCase key newFolder.
    EXPECT_EQ(
        host.call("move_file", R"({"fileId":"x"})").error(),
        "invalid args `newFolder` for command `move_file`: command move_file missing required key "
        "newFolder");
}

} // namespace
} // namespace varnholt::workflow
