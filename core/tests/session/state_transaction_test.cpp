/*
 * Checks that manifest transactions from two connections on one bucket lose no update. Each task
 * adds one entry inside with_manifest_transaction and retries after 20 ms while the manifest lock
 * is held. The test then reads the manifest back, counts the entries and requires the lock object
 * to be gone. Three rounds each use a fresh bucket.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "session/state.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "support/moto.h"

using namespace varnholt;
using session::Connection;

namespace {

// Both clients share the endpoint, credentials and key fill; only the display name differs, and it
// becomes each entry's uploaded_by.
std::unique_ptr<Connection> connect_as(const std::string& bucket, const std::string& name) {
    store::WorkspaceKey key{};
    key.fill(0x42);
    return session::new_connection(store::build_s3_client(test::moto_endpoint(), bucket,
                                                          test::kTestAccessKey,
                                                          test::kTestSecretKey, test::kTestRegion),
                                   std::move(key), name, "/tmp/ws", 24, false);
}

// The checksum is 64 zeros, the length of a hex SHA-256. The name and uploader are both the given
// name.
store::FileEntry entry_by(const std::string& name) {
    store::FileEntry e;
    e.name = name;
    e.checksum_sha256 = std::string(64, '0');
    e.uploaded_by = name;
    e.uploaded_at = util::system_now();
    return e;
}

// What a user does when told the workspace is busy: try again a moment later.
std::expected<void, store::AppError> add_entry_retrying(const Connection& c,
                                                        const std::string& id) {
    for (;;) {
        auto r = session::with_manifest_transaction(
            c, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
                m.files.emplace(id, entry_by(c.display_name()));
                return {};
            });
        // Success or any other error ends the loop; only the lock-held message is retried.
        if (r || r.error().display() != store::kManifestLockHeldText) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// Two clients on one bucket, each with 25 transactions at once: every change survives.
TEST(StateTransaction, NoUpdateIsLostBetweenTwoClients) {
    constexpr int kPerClient = 25;
    for (int round = 0; round < 3; ++round) {
        const std::string bucket = test::create_test_bucket();
        auto ann = connect_as(bucket, "Ann");
        auto bob = connect_as(bucket, "Bob");

        std::vector<std::future<std::expected<void, store::AppError>>> runs;
        for (int i = 0; i < kPerClient; ++i) {
            // Ids are the display name, a dash and the index, so all 50 are distinct across the
            // two clients.
            for (const Connection* c : {ann.get(), bob.get()}) {
                const std::string id = c->display_name() + "-" + std::to_string(i);
                runs.push_back(
                    std::async(std::launch::async, [c, id] { return add_entry_retrying(*c, id); }));
            }
        }
        for (auto& run : runs) {
            auto r = run.get();
            EXPECT_TRUE(r.has_value()) << r.error().display();
        }

        auto fetched = store::fetch_manifest(ann->workspace());
        ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
        // 2 × 25 = 50 entries must survive each round.
        EXPECT_EQ((*fetched)->files.size(), 2U * kPerClient) << "round " << round;
        for (int i = 0; i < kPerClient; ++i) {
            EXPECT_EQ((*fetched)->files.count("Ann-" + std::to_string(i)), 1U);
            EXPECT_EQ((*fetched)->files.at("Bob-" + std::to_string(i)).uploaded_by, "Bob");
        }
        std::string body;
        // A 404 for the lock key means no transaction left its lock behind.
        EXPECT_EQ(
            test::raw_s3_request("GET", "/" + bucket + "/" + store::kManifestLockKey, "", &body),
            404)
            << "the lock outlived its transactions";
    }
}
