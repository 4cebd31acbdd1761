// Several members on one bucket changing it at the same moment: a member who died inside a
// transaction, a delete that meets a busy workspace or a check-out, and lock clean-ups whose
// delete arrives after a teammate took the file again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "maintenance/stale_locks.h"
#include "store/layout.h"
#include "store/manifest_lock.h"
#include "support/fault_proxy.h"
#include "upload/upload_file.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/lifecycle_support.h"
#include "workflow/listing.h"
#include "workflow/unlock.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

// The content the file's blob holds as a member reads it, or nullopt when it cannot be read.
std::optional<std::string> readable_content(const session::Connection& c, const std::string& id) {
    auto sealed = store::get_object(c.client(), store::blob_object_key(id), test::kAnyBody);
    if (!sealed) {
        return std::nullopt;
    }
    auto plain = store::decrypt_blob(*sealed, c.key());
    return plain ? std::optional(*plain) : std::nullopt;
}

std::optional<std::string> stored_text(const session::Connection& c, const std::string& key) {
    auto bytes = store::get_object(c.client(), key, test::kAnyBody);
    return bytes ? std::optional(*bytes) : std::nullopt;
}

// A member whose clock moves on by every pause of its busy wait, which takes no real time.
struct WaitingMember {
    std::shared_ptr<std::atomic<std::int64_t>> ahead =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::vector<std::chrono::milliseconds> pauses;
    std::unique_ptr<test::User> user;

    WaitingMember(const std::string& bucket, const std::string& name,
                  const std::string& endpoint = test::moto_endpoint()) {
        user = test::make_user(bucket, name, endpoint, test::patient_timing(), [ahead = ahead] {
            util::UtcTime now = util::system_now();
            now.seconds += ahead->load() / 1000;
            return now;
        });
        store::TransactionTiming timing;
        timing.busy_wait.sleep = [this](std::chrono::milliseconds d) {
            pauses.push_back(d);
            ahead->fetch_add(d.count());
            if (on_pause) {
                on_pause(pauses.size());
            }
        };
        user->conn->set_transaction_timing(timing);
    }
    std::function<void(std::size_t)> on_pause;
    const session::Connection& conn() const { return *user->conn; }
    std::chrono::milliseconds waited() const {
        std::chrono::milliseconds total{0};
        for (auto p : pauses) {
            total += p;
        }
        return total;
    }
};

// Carol died a few seconds ago inside a transaction: her manifest lock stays until it is 30 s
// old. Every change a member starts now waits until it can take the lock over, and commits.
TEST(Teammates, AChangeStartedJustAfterAMemberDiedInsideATransactionWaitsAndCommits) {
    struct Case {
        const char* command;
        std::function<std::expected<void, store::AppError>(
            const session::Connection&, const std::string& id, const fs::path& scratch)>
            run;
        std::function<void(const store::Manifest&, const std::string& id)> committed;
    };
    const Case cases[] = {
        {"upload",
         [](const session::Connection& c, const std::string&,
            const fs::path& scratch) -> std::expected<void, store::AppError> {
             test::write_text(scratch / "new.txt", "new");
             auto r = upload::upload_file(c, (scratch / "new.txt").string(), "");
             if (!r) {
                 return std::unexpected(std::move(r.error()));
             }
             return {};
         },
         [](const store::Manifest& m, const std::string&) { EXPECT_EQ(m.files.size(), 2u); }},
        {"check-in",
         [](const session::Connection& c, const std::string& id, const fs::path&) {
             return checkin_file(c, id, std::nullopt);
         },
         [](const store::Manifest& m, const std::string& id) {
             EXPECT_EQ(m.files.at(id).checksum_sha256, store::sha256_hex("v2"));
         }},
        {"move",
         [](const session::Connection& c, const std::string& id, const fs::path&) {
             return move_file(c, id, "archive");
         },
         [](const store::Manifest& m, const std::string& id) {
             EXPECT_EQ(m.files.at(id).folder, "archive");
         }},
        {"delete",
         [](const session::Connection& c, const std::string& id, const fs::path&) {
             return delete_file(c, id);
         },
         [](const store::Manifest& m, const std::string& id) {
             EXPECT_FALSE(m.files.contains(id));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const std::string bucket = test::create_test_bucket();
        WaitingMember ann(bucket, "Ann");
        const std::string id = test::seed_file(ann.conn(), "plan.txt", "v1");
        ASSERT_TRUE(checkout_file(ann.conn(), id, std::nullopt));
        test::write_text(ann.user->ws() / "plan.txt", "v2");

        util::UtcTime died = util::system_now();
        died.seconds -= 3;
        ASSERT_TRUE(store::put_object(ann.conn().client(), store::kManifestLockKey,
                                      store::manifest_lock_body(died, "Carol", "carols-token"),
                                      false));
        auto r = k.run(ann.conn(), id, ann.user->home.path());
        ASSERT_TRUE(r.has_value()) << r.error().display();
        // Refused busy at first, then waited within the wait's bound.
        EXPECT_FALSE(ann.pauses.empty());
        EXPECT_LE(ann.waited(), store::manifest_busy_wait().budget);
        auto bob = test::make_user(bucket, "Bob");
        k.committed(test::manifest_of(*bob->conn), id);
        EXPECT_FALSE(test::object_exists(*bob->conn, store::kManifestLockKey));
    }
}

std::string timed_lock(const std::string& id, const std::string& holder,
                       std::int64_t seconds_past_expiry) {
    const util::UtcTime now = util::system_now();
    const util::UtcTime taken{now.seconds - 3600 - seconds_past_expiry, 0};
    return *store::lock_file_json(*store::new_timed_lock(id, holder, 1, taken));
}

// A delete that meets another member's transaction waits for it; one that the workspace stays
// busy for gives up with the busy text and has changed nothing: the entry, the content every
// member reads, the lock object exactly as it was and the history all stay.
TEST(Teammates, ADeleteRefusedBusyChangesNothing) {
    struct Case {
        const char* lock;
        std::function<std::string(const std::string& id)> body; // "": no lock object
    };
    const Case cases[] = {
        {"no lock", [](const std::string&) { return std::string(); }},
        {"Ann's own check-out", [](const std::string& id) { return timed_lock(id, "Ann", -3000); }},
        {"Bob's, expired", [](const std::string& id) { return timed_lock(id, "Bob", 400); }},
        {"not a lock record", [](const std::string&) { return std::string("{{junk"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lock);
        const std::string bucket = test::create_test_bucket();
        WaitingMember ann(bucket, "Ann");
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "committed");
        const std::string lock_key = store::lock_object_key(id);
        const std::string lock = k.body(id);
        if (!lock.empty()) {
            ASSERT_TRUE(store::put_object(bob->conn->client(), lock_key, lock, false));
        }
        ASSERT_TRUE(
            store::append_object_line(bob->conn->client(), store::history_object_key(id), "{}"));

        // Zed's transaction outlasts the whole wait: his clock runs far ahead of Ann's.
        util::UtcTime zeds_now = util::system_now();
        zeds_now.seconds += 3600;
        ASSERT_TRUE(store::put_object(bob->conn->client(), store::kManifestLockKey,
                                      store::manifest_lock_body(zeds_now, "Zed", "zeds-token"),
                                      false));
        const auto started = std::chrono::steady_clock::now();
        auto refused = delete_file(ann.conn(), id);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), store::kManifestLockHeldText);
        // The wait counts its attempts' own time too, which the recorded pauses leave out.
        EXPECT_GE(ann.waited() + took, store::manifest_busy_wait().budget - 2s);
        EXPECT_TRUE(test::manifest_of(*bob->conn).files.contains(id));
        EXPECT_EQ(readable_content(*bob->conn, id), "committed");
        EXPECT_EQ(stored_text(*bob->conn, lock_key),
                  lock.empty() ? std::nullopt : std::optional(lock));
        EXPECT_EQ(stored_text(*bob->conn, store::history_object_key(id)), "{}\n");

        // Zed's transaction ends during the wait: the delete goes through.
        ann.pauses.clear();
        ann.on_pause = [&](std::size_t n) {
            if (n == 3) {
                (void)store::delete_object(bob->conn->client(), store::kManifestLockKey);
            }
        };
        auto deleted = delete_file(ann.conn(), id);
        ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
        EXPECT_EQ(ann.pauses.size(), 3u);
        EXPECT_FALSE(test::manifest_of(*bob->conn).files.contains(id));
        for (const std::string& key :
             {store::blob_object_key(id), lock_key, store::history_object_key(id)}) {
            EXPECT_FALSE(test::object_exists(*bob->conn, key)) << key;
        }
    }
}

// While a delete is between claiming the file and committing, a check-out cannot start; when
// the check-out is first, the delete is refused. Run as a race, exactly one of them wins, and
// what stays is consistent with the winner.
TEST(Teammates, ADeleteAndACheckOutOfOneFileNeverBothGoThrough) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    {
        const std::string id = test::seed_file(*bob->conn, "held.txt", "content");
        FaultProxy proxy;
        proxy.add(FaultRule::hold().only("PUT").at(store::kManifestLockKey));
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        auto deleting = std::async(std::launch::async, [&] { return delete_file(*ann->conn, id); });
        for (int i = 0; i < 1000 && proxy.held().empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(proxy.held().empty());
        auto out = checkout_file(*bob->conn, id, std::nullopt);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().display(), "File is already locked");
        proxy.release();
        auto deleted = deleting.get();
        ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
        EXPECT_FALSE(test::manifest_of(*bob->conn).files.contains(id));
        EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));
        EXPECT_FALSE(fs::exists(bob->ws() / "held.txt"));
    }

    auto ann = test::make_user(bucket, "Ann");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race" + std::to_string(round) + ".txt";
        const std::string id = test::seed_file(*bob->conn, name, "content " + name);
        std::latch start(2);
        auto deleting = std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return delete_file(*ann->conn, id);
        });
        auto checking_out = std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            return checkout_file(*bob->conn, id, std::nullopt);
        });
        auto deleted = deleting.get();
        auto out = checking_out.get();
        ASSERT_NE(deleted.has_value(), out.has_value())
            << (deleted ? "" : deleted.error().display()) << " / "
            << (out ? "" : out.error().display());
        const auto lock = test::stored_lock(*bob->conn, id);
        if (out) {
            EXPECT_EQ(deleted.error().display(), "Cannot delete — file is being edited by Bob");
            EXPECT_TRUE(test::manifest_of(*bob->conn).files.contains(id));
            EXPECT_EQ(readable_content(*bob->conn, id), "content " + name);
            ASSERT_TRUE(lock.has_value());
            EXPECT_EQ(lock->locked_by, "Bob");
            ASSERT_TRUE(cancel_checkout_file(*bob->conn, id));
        } else {
            EXPECT_FALSE(test::manifest_of(*bob->conn).files.contains(id));
            EXPECT_EQ(lock, std::nullopt);
            EXPECT_FALSE(fs::exists(bob->ws() / name));
        }
    }
}

// A clean-up reads an expired lock, and its delete is slow to arrive: meanwhile Bob breaks it
// and checks the file out. Bob's fresh lock survives the late delete, and no release is counted
// or recorded for it.
// The two clean-ups that delete other members' locks: the listing's sweep of expired locks and
// the stale-lock clean-up, which here releases nothing.
using Sweep = std::function<void(const session::Connection&)>;
const std::pair<const char*, Sweep> kSweeps[] = {
    {"listing", [](const session::Connection& c) { ASSERT_TRUE(list_file_rows(c)); }},
    {"stale-lock clean-up",
     [](const session::Connection& c) {
         auto released = maintenance::cleanup_stale_locks(c, 30, 24);
         ASSERT_TRUE(released.has_value()) << released.error().display();
         EXPECT_EQ(*released, 0u);
     }},
};

TEST(Teammates, ALateLockCleanUpLeavesATeammatesFreshLock) {
    for (const auto& [what, sweep] : kSweeps) {
        SCOPED_TRACE(what);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        const std::string lock_key = store::lock_object_key(id);
        ASSERT_TRUE(store::put_object(bob->conn->client(), lock_key,
                                      timed_lock(id, "Carol", 26 * 3600), false));
        FaultProxy proxy;
        proxy.add(FaultRule::hold().only("DELETE").at(lock_key));
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        auto sweeping = std::async(std::launch::async, [&] { sweep(*ann->conn); });
        for (int i = 0; i < 1000 && proxy.held().empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(proxy.held().empty());
        ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Carol is away"));
        ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
        const auto bobs = test::stored_lock(*bob->conn, id);
        ASSERT_TRUE(bobs.has_value());
        proxy.release();
        sweeping.get();

        EXPECT_EQ(test::stored_lock(*bob->conn, id), bobs);
        for (const auto& seen : proxy.requests()) {
            if (seen.method == "DELETE") {
                EXPECT_TRUE(seen.headers.contains("if-match"));
                EXPECT_EQ(seen.upstream_status, 412);
            }
        }
        for (const auto& line : test::stored_history(*bob->conn, id)) {
            EXPECT_NE(line.by, "Ann") << "a release by Ann was recorded";
        }
        // Ann cannot check the file out: Bob holds it.
        EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
                  "File is already locked");
    }
}

// A clean-up deletes a lock only as a read found it: the listing reads an expired lock again
// just before its delete, the stale-lock clean-up reads each lock once. Where that read fails,
// the lock is not taken for gone or for stale, and nothing is deleted.
TEST(Teammates, ALockThatCannotBeReadIsNeverCleanedUp) {
    const std::size_t passing_reads[] = {1, 0}; // the listing's own read of its rows passes
    for (std::size_t i = 0; i < std::size(kSweeps); ++i) {
        const auto& [what, sweep] = kSweeps[i];
        SCOPED_TRACE(what);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        const std::string lock_key = store::lock_object_key(id);
        const std::string carols = timed_lock(id, "Carol", 26 * 3600);
        ASSERT_TRUE(store::put_object(bob->conn->client(), lock_key, carols, false));
        const std::string etag = test::etag_of(*bob->conn, lock_key);
        FaultProxy proxy;
        if (passing_reads[i] > 0) {
            proxy.add(FaultRule::pass().only("GET").at(lock_key).times(
                static_cast<int>(passing_reads[i])));
        }
        proxy.add(FaultRule::status_only(500).only("GET").at(lock_key).forever());
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        sweep(*ann->conn);

        EXPECT_EQ(stored_text(*bob->conn, lock_key), carols);
        EXPECT_EQ(test::etag_of(*bob->conn, lock_key), etag);
        EXPECT_GT(test::lock_reads(proxy).count(lock_key), passing_reads[i]);
        for (const auto& seen : proxy.requests()) {
            EXPECT_NE(seen.method, "DELETE") << seen.target;
        }
        EXPECT_TRUE(test::stored_history(*bob->conn, id).empty());
    }
}

} // namespace
} // namespace varnholt::workflow
