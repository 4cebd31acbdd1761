/*
 * Checks the file listing, both through the list_files command and through list_file_rows. Every
 * Connection here has a clock fixed at kNow, so each lock's status is decided against one instant.
 * The tests cover the status of each kind of lock and the sweep of expired ones, a sweep that must
 * spare a lock retaken since it was read, a cap of 32 lock reads in flight, lock listings of more
 * than one page, and error texts. They also cover reading only new or changed locks between
 * listings, and the since tag that leaves out unchanged rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/limited.h"
#include "store/layout.h"
#include "support/command_host.h"
#include "support/fault_proxy.h"
#include "workflow/lifecycle_support.h"
#include "workflow/listing.h"

using namespace varnholt;
using test::make_user;
using util::Json;

namespace {

// Every listing of a test sees this instant.
const util::UtcTime kNow = *util::parse_rfc3339("2030-06-01T12:00:00Z");

// Time relative to kNow. For example, at(-300, -1) is one nanosecond before 11:55:00, and at(3600)
// is 13:00:00.
util::UtcTime at(std::int64_t seconds, std::int64_t nanos = 0) {
    return *util::add_nanos(*util::add_seconds(kNow, seconds), nanos);
}

store::LockFile lock_of(const std::string& id, const std::string& holder,
                        std::optional<util::UtcTime> expires,
                        store::LockType type = store::LockType::Timed) {
    // Every lock is taken at at(-7200), which is 10:00:00, so all rows share one locked_at.
    return store::LockFile{id, holder, at(-7200), expires, type, 1};
}

void put_raw(const session::Connection& c, const std::string& key, const std::string& body) {
    ASSERT_TRUE(store::put_object(c.client(), key, body, false));
}

void put_lock(const session::Connection& c, const store::LockFile& lock) {
    // The object key comes from lock.file_id, so the id must be filled in before the call.
    put_raw(c, store::lock_object_key(lock.file_id), *store::lock_file_json(lock));
}

// The reply the page gets from list_files.
session::CommandResult list_files(const session::AppState& state) {
    // The command takes an empty JSON object when no since tag is given.
    return test::CommandHost<>(state).call("list_files", "{}");
}

// The listing's JSON rows by file id.
std::map<std::string, Json> rows_by_id(const Json& reply) {
    // Rows are keyed by file id; a second row with the same id would replace the first.
    std::map<std::string, Json> out;
    for (const Json& row : reply) {
        out[row.at("file_id").get<std::string>()] = row;
    }
    return out;
}

struct Listed {
    std::unique_ptr<test::User> user;
    session::AppState state;
    // Non-owning; state owns the Connection after the move. Declared after user, so it is
    // destroyed before the user's home.
    const session::Connection* conn = nullptr;
};

Listed connected(const std::string& bucket, const std::string& name,
                 const std::string& endpoint = test::moto_endpoint(),
                 store::S3Timing timing = test::patient_timing()) {
    Listed l;
    // Every status check through this connection sees kNow, whatever the wall time.
    l.user = make_user(bucket, name, endpoint, std::move(timing), [] { return kNow; });
    l.conn = l.user->conn.get();
    session::with_write_access(l.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = std::move(l.user->conn);
    });
    return l;
}

} // namespace

// At 12:00, a lock that expired at 11:55:00 still counts as held, but one that expired a
// nanosecond or a second earlier is LockedExpired and gets swept. Expired locks lose expires_at
// and lock_type in the row, and holder names are compared case-sensitively.
TEST(Listing, StatusOfEachLockAndTheSweepOfExpiredOnes) {
    const std::string bucket = test::create_test_bucket();
    Listed ann = connected(bucket, "Ann");
    const session::Connection& c = *ann.conn;

    struct Case {
        const char* name;
        std::optional<store::LockFile> lock; // file_id filled in below
        Json status;                         // the row's status members
        bool lock_stays;
    };
    const std::string ltime = "2030-06-01T10:00:00+00:00"; // locked_at of every lock
    // Each case is seeded in order, so ids[i] matches cases[i] (ids[2] is gone.txt and ids[4] is
    // mine-old.txt).
    std::vector<Case> cases = {
        {"free.txt", std::nullopt, {{"status", "Available"}}, false},
        {"held.txt",
         lock_of("", "Zed", at(-300)),
         {{"status", "LockedByOther"},
          {"locked_by", "Zed"},
          {"locked_at", ltime},
          {"expires_at", "2030-06-01T11:55:00+00:00"},
          {"lock_type", "Timed"}},
         true},
        {"gone.txt",
         lock_of("", "Zed", at(-300, -1)),
         {{"status", "LockedExpired"}, {"locked_by", "Zed"}, {"locked_at", ltime}},
         false},
        {"mine.txt",
         lock_of("", "Ann", at(3600)),
         {{"status", "LockedByYou"},
          {"locked_at", ltime},
          {"expires_at", "2030-06-01T13:00:00+00:00"},
          {"lock_type", "Timed"}},
         true},
        {"mine-old.txt",
         lock_of("", "Ann", at(-301)),
         {{"status", "LockedExpired"}, {"locked_by", "Ann"}, {"locked_at", ltime}},
         false},
        {"case.txt",
         lock_of("", "ann", at(3600)),
         {{"status", "LockedByOther"},
          {"locked_by", "ann"},
          {"locked_at", ltime},
          {"expires_at", "2030-06-01T13:00:00+00:00"},
          {"lock_type", "Timed"}},
         true},
        {"forever.txt",
         lock_of("", "Zed", std::nullopt, store::LockType::Indefinite),
         {{"status", "LockedByOther"},
          {"locked_by", "Zed"},
          {"locked_at", ltime},
          {"expires_at", nullptr},
          {"lock_type", "Indefinite"}},
         true},
    };
    std::vector<std::string> ids;
    for (Case& k : cases) {
        ids.push_back(test::seed_file(c, k.name, std::string("content of ") + k.name));
        if (k.lock) {
            k.lock->file_id = ids.back();
            put_lock(c, *k.lock);
        }
    }
    // An expired lock of a file the manifest does not know goes too; one whose id is not a plain
    // file name never forms a key, so it stays.
    put_lock(c, lock_of("0123456789ab", "Zed", at(-400)));
    put_raw(c, ".varnholt/locks/a/b.lock", *store::lock_file_json(lock_of("a/b", "Zed", at(-400))));
    // Unreadable lock objects of a listed file read as no lock, with a diagnostic line.
    const std::string broken = test::seed_file(c, "broken.txt", "b");
    // A lock whose file_id is a number is read as corrupted, and the broken file is listed as
    // Available.
    put_raw(c, store::lock_object_key(broken), "{\"file_id\": 1}");
    put_raw(c, ".varnholt/locks/odd.bin", "\xff\xfe");

    test::DiagCapture diag;
    auto reply = list_files(ann.state);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto rows = rows_by_id(*reply);
    // One row per case plus broken.txt. Locks of files the manifest does not know add no row.
    ASSERT_EQ(rows.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Json expected = {
            {"file_id", ids[i]},
            {"name", cases[i].name},
            {"folder", ""},
            {"size", std::string("content of ").size() + std::string(cases[i].name).size()},
            {"uploaded_by", "Ann"}};
        const Json& row = rows[ids[i]];
        // uploaded_at comes from the real clock at seeding, not kNow, so only its offset suffix
        // and the version are checked before they are removed.
        EXPECT_TRUE(row.at("uploaded_at").get<std::string>().ends_with("+00:00"));
        EXPECT_EQ(row.at("version"), 1);
        Json got = row;
        got.erase("uploaded_at");
        got.erase("version");
        // Status members are laid over the common row members, so one comparison checks the whole
        // row.
        for (auto& [k, v] : cases[i].status.items()) {
            expected[k] = v;
        }
        EXPECT_EQ(got, expected);
        if (cases[i].lock) {
            EXPECT_EQ(test::object_exists(c, store::lock_object_key(ids[i])), cases[i].lock_stays);
        }
    }
    EXPECT_EQ(rows[broken].at("status"), "Available");
    EXPECT_FALSE(test::object_exists(c, store::lock_object_key("0123456789ab")));
    EXPECT_TRUE(test::object_exists(c, ".varnholt/locks/a/b.lock"));
    const auto lines = diag.lines();
    EXPECT_EQ(
        std::set<std::string>(lines.begin(), lines.end()),
        (std::set<std::string>{
            "[varnholt] Warning: corrupted lock file at " + store::lock_object_key(broken) + "\n",
            "[varnholt] Warning: non-UTF8 lock file at .varnholt/locks/odd.bin\n"}));

    // The user's own expired lock was swept, so the file is free now.
    auto again = list_files(ann.state);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(rows_by_id(*again)[ids[4]].at("status"), "Available");
    EXPECT_EQ(rows_by_id(*again)[ids[2]].at("status"), "Available");
}

// With single attempts, the proxy passes the first two GETs and then answers the third, the lock
// read, with an expired lock held by Zed. The stored object still holds Bea's live lock.
TEST(Listing, SweepLeavesALockTakenAgainSinceItWasRead) {
    const std::string bucket = test::create_test_bucket();
    test::FaultProxy proxy;
    Listed ann = connected(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    const session::Connection& c = *ann.conn;
    const std::string id = test::seed_file(c, "a.txt", "a");
    put_lock(c, lock_of(id, "Bea", at(3600)));
    // The listing's read sees the old, expired lock; by the sweep Bea has checked out afresh.
    proxy.add(test::FaultRule::pass().only("GET").times(2)); // manifest and key listing
    proxy.add(test::FaultRule::reply(200, *store::lock_file_json(lock_of(id, "Zed", at(-400))))
                  .only("GET"));

    auto reply = list_files(ann.state);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The row follows what was read, yet the sweep must not delete a lock object that changed
    // since that read.
    EXPECT_EQ(rows_by_id(*reply)[id].at("status"), "LockedExpired");
    auto kept = test::stored_lock(c, id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->locked_by, "Bea");
}

TEST(Listing, AtMost32LockReadsInFlight) {
    const std::string bucket = test::create_test_bucket();
    test::FaultProxy proxy;
    // The hung reads give up at the short attempt limit; the operation limit leaves their retries
    // the time that a loaded machine's moto takes for 33 reads at once.
    store::S3Timing timing = test::patient_timing();
    // Only the attempt timeout is shortened, so hung reads end soon while the operation limit
    // leaves room for retries.
    timing.attempt_timeout = test::fast_timing().attempt_timeout;
    Listed ann = connected(bucket, "Ann", proxy.endpoint(), std::move(timing));
    auto direct = make_user(bucket, "Zed");
    for (int i = 0; i < 33; ++i) {
        put_lock(*direct->conn, lock_of(fmt::format("f{:02}", i), "Zed", at(3600)));
    }
    // 32 reads hang until their attempt times out and is retried; a 33rd read in flight would
    // reach the proxy before any retry.
    // The key listings (the locks', and where there is no manifest, the blobs'), the manifest.
    proxy.add(test::FaultRule::pass().only("GET").at("list-type=2").forever());
    proxy.add(test::FaultRule::pass().only("GET"));
    // One GET passes for the manifest, then the next 32 GETs hang. Any read started while 32 hang
    // would reach the proxy as a new key.
    proxy.add(test::FaultRule::hang().only("GET").times(32));

    auto reply = list_files(ann.state);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    std::vector<std::string> reads;
    for (const test::SeenRequest& r : proxy.requests()) {
        if (r.method == "GET" && r.target.find("/.varnholt/locks/f") != std::string::npos) {
            reads.push_back(r.target);
        }
    }
    ASSERT_GT(reads.size(), 33u);
    EXPECT_EQ(std::set<std::string>(reads.begin(), reads.begin() + 32).size(), 32u);
    // The 33rd recorded read repeats a key from the first 32, so it is a retry and the 33rd lock
    // was not read until a slot freed.
    EXPECT_TRUE(std::find(reads.begin(), reads.begin() + 32, reads[32]) != reads.begin() + 32)
        << "read " << reads[32] << " started while 32 were in flight";
    // In the end all 33 lock keys were read.
    EXPECT_EQ(std::set<std::string>(reads.begin(), reads.end()).size(), 33u);
}

// 1001 lock objects exceed the 1000 keys one S3 list page returns, so every later page must be
// read too.
TEST(Listing, ReadsEveryLockOfMoreThanOnePage) {
    const std::string bucket = test::create_test_bucket();
    Listed ann = connected(bucket, "Ann");
    const session::Connection& c = *ann.conn;
    std::vector<std::string> ids;
    for (int i = 0; i < 1001; ++i) {
        // Twelve-digit zero-padded ids, used both as file ids and in lock keys.
        ids.push_back(fmt::format("{:012}", i));
    }
    auto seeded = session::with_manifest_transaction(
        c, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
            for (const std::string& id : ids) {
                m.files[id] =
                    store::FileEntry{id + ".txt", "", 1, std::string(64, '0'), "Zed", kNow, 1};
            }
            return {};
        });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
    // Locks are written 16 at a time to keep seeding short.
    runtime::for_each_limited(ids, 16, [&](const std::string& id, std::size_t) {
        EXPECT_TRUE(store::put_object(c.client(), store::lock_object_key(id),
                                      *store::lock_file_json(lock_of(id, "Zed", at(3600))), false));
    });

    auto rows = workflow::list_file_rows(c);
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    ASSERT_EQ(rows->size(), 1001u);
    for (const workflow::FileInfo& row : *rows) {
        ASSERT_TRUE(std::holds_alternative<workflow::FileStatus::LockedByOther>(row.status.value))
            << row.file_id;
    }
}

TEST(Listing, ErrorTexts) {
    // Without the bucket the manifest reads as empty, but the key listing fails.
    Listed lost = connected("varnholt-no-such-bucket", "Ann");
    EXPECT_EQ(list_files(lost.state).error(),
              "S3 error: S3 operation failed: HTTP 404 — Resource not found. The bucket or file "
              "may have been deleted.");

    // Both fail: the manifest's text wins.
    const std::string bucket = test::create_test_bucket();
    test::FaultProxy proxy;
    // Every GET returns 64 bytes of junk, so both the manifest read and the key listing fail. The
    // expected text is the manifest's.
    proxy.add(test::FaultRule::reply(200, std::string(64, 'x')).only("GET").forever());
    Listed garbled = connected(bucket, "Ann", proxy.endpoint());
    EXPECT_EQ(list_files(garbled.state).error(),
              "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
              "is corrupted.");
}

TEST(Listing, ReadsOnlyLocksThatAreNewOrChangedSinceItsLastListing) {
    using test::lock_reads;
    const std::string bucket = test::create_test_bucket();
    test::FaultProxy proxy;
    Listed ann = connected(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    auto zed = make_user(bucket, "Zed");
    const session::Connection& z = *zed->conn;
    const std::string a = test::seed_file(z, "a.txt", "a");
    const std::string b = test::seed_file(z, "b.txt", "b");
    put_lock(z, lock_of(a, "Bea", at(3600)));
    put_lock(z, lock_of(b, "Cy", std::nullopt, store::LockType::Indefinite));
    const std::string key_a = store::lock_object_key(a);
    const std::string key_b = store::lock_object_key(b);

    // The first listing knows no locks yet, so it reads both.
    ASSERT_TRUE(list_files(ann.state).has_value());
    EXPECT_EQ(lock_reads(proxy), (std::multiset<std::string>{key_a, key_b}));

    std::size_t mark = proxy.request_count();
    auto same = list_files(ann.state);
    ASSERT_TRUE(same.has_value()) << same.error();
    // Nothing has changed, so no lock is read again, and the rows still name both holders from the
    // records kept.
    EXPECT_TRUE(lock_reads(proxy, mark).empty());
    EXPECT_EQ(rows_by_id(*same)[a].at("locked_by"), "Bea");
    EXPECT_EQ(rows_by_id(*same)[b].at("locked_by"), "Cy");

    // A changed lock, a removed one and a new one: only the changed and the new are read.
    put_lock(z, lock_of(a, "Dee", at(3600)));
    ASSERT_TRUE(store::delete_object(z.client(), key_b));
    put_lock(z, lock_of("f00", "Eve", at(3600)));
    mark = proxy.request_count();
    auto changed = list_files(ann.state);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // b's lock was deleted and is seen as gone from the key listing alone, so only a's changed
    // lock and f00's new one are read.
    EXPECT_EQ(lock_reads(proxy, mark),
              (std::multiset<std::string>{key_a, store::lock_object_key("f00")}));
    EXPECT_EQ(rows_by_id(*changed)[a].at("locked_by"), "Dee");
    EXPECT_EQ(rows_by_id(*changed)[b].at("status"), "Available");

    // A listing that fails forgets every record: the next one reads them all again.
    proxy.add(test::FaultRule::s3_error(500, "InternalError", "down").only("GET").at("list-type"));
    EXPECT_FALSE(list_files(ann.state).has_value());
    mark = proxy.request_count();
    ASSERT_TRUE(list_files(ann.state).has_value());
    // After the failure, both existing locks are read again even though neither changed.
    EXPECT_EQ(lock_reads(proxy, mark),
              (std::multiset<std::string>{key_a, store::lock_object_key("f00")}));
}

TEST(Listing, ATagLeavesOutRowsThatAreTheSameAsTheCallerHasThem) {
    const std::string bucket = test::create_test_bucket();
    Listed ann = connected(bucket, "Ann");
    const std::string a = test::seed_file(*ann.conn, "a.txt", "a");
    test::CommandHost<> host(ann.state);
    const auto since = [&](const Json& tag) {
        return host.call("list_files", Json{{"since", tag}});
    };

    // An empty tag matches nothing, so the reply carries a tag plus the same rows a plain
    // list_files gives.
    auto first = since("");
    ASSERT_TRUE(first.has_value()) << first.error();
    const Json tag = first->at("tag");
    ASSERT_TRUE(tag.is_string());
    EXPECT_EQ(first->at("files"), *list_files(ann.state));

    auto same = since(tag);
    ASSERT_TRUE(same.has_value()) << same.error();
    // The same tag with nothing changed gives null files and the tag back.
    EXPECT_EQ(*same, (Json{{"tag", tag}, {"files", nullptr}}));

    // A lock taken since: the rows come again, with a tag of their own.
    put_lock(*ann.conn, lock_of(a, "Bea", at(3600)));
    auto changed = since(tag);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_NE(changed->at("tag"), tag);
    EXPECT_EQ(rows_by_id(changed->at("files"))[a].at("locked_by"), "Bea");

    // A since that is not a string is refused, with a message naming the argument.
    auto refused = since(5);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("since"), std::string::npos) << refused.error();
}
