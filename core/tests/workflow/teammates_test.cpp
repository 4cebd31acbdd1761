// Several members on one bucket changing it at the same moment.
#include <gtest/gtest.h>

#include <atomic>

#include "store/layout.h"
#include "store/manifest_lock.h"
#include "upload/upload_file.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/lifecycle_support.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

} // namespace
} // namespace varnholt::workflow
