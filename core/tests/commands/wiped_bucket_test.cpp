// A bucket whose workspace objects vanish under connected members: nothing more is sealed into
// it with the old key, and connecting never makes a salt beside sealed data that needs the old one.
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "session/config_test_support.h"
#include "session/connect.h"
#include "store/key_data.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "support/command_host.h"
#include "support/moto.h"

namespace varnholt::commands {
namespace {

using util::Json;

store::S3Client direct_client(const std::string& bucket) {
    return store::build_s3_client(test::moto_endpoint(), bucket, test::kTestAccessKey,
                                  test::kTestSecretKey, test::kTestRegion);
}

std::vector<std::string> bucket_keys(const std::string& bucket) {
    auto listed = store::list_object_keys(direct_client(bucket), "");
    EXPECT_TRUE(listed) << listed.error().display();
    std::vector<std::string> keys;
    for (const auto& o : listed.value_or(std::vector<store::ListedObject>{})) {
        keys.push_back(o.key);
    }
    return keys;
}

struct Member {
    test::CommandHost<> host;
    std::string bucket;
    std::filesystem::path dir;

    Member(const std::string& b, const std::filesystem::path& home, const std::string& name)
        : bucket(b), dir(home / name) {
        std::filesystem::create_directories(dir);
    }
    session::CommandResult connect() {
        return host.call("setup_bucket", Json{{"params",
                                               {{"endpoint", test::moto_endpoint()},
                                                {"bucket", bucket},
                                                {"access_key", test::kTestAccessKey},
                                                {"secret_key", test::kTestSecretKey},
                                                {"region", test::kTestRegion},
                                                {"passphrase", "correct horse"},
                                                {"display_name", dir.filename().string()},
                                                {"default_lock_type", "timed"},
                                                {"default_ttl_hours", 2},
                                                {"workspace_dir", (dir / "work").string()}}}});
    }
    session::CommandResult upload(const std::string& name) {
        const auto path = dir / name;
        std::ofstream(path) << "content of " << name;
        return host.call("upload_file", Json{{"filePath", path.string()}});
    }
};

TEST(WipedBucket, ConnectedMembersStopWritingAndAReconnectStartsAfresh) {
    test::TempHome home;
    for (const bool recreated : {false, true}) {
        SCOPED_TRACE(recreated ? "bucket made again" : "bucket kept");
        const std::string bucket = test::create_test_bucket();
        Member ann(bucket, home.dir(), "Ann");
        Member bob(bucket, home.dir(), "Bob");
        ASSERT_EQ(ann.connect(), Json(nullptr));
        ASSERT_EQ(bob.connect(), Json(nullptr));
        const auto plan = ann.upload("plan.txt");
        ASSERT_TRUE(plan) << plan.error();
        ASSERT_TRUE(bob.host.call("list_files", "{}"));

        for (const std::string& key : bucket_keys(bucket)) {
            ASSERT_TRUE(store::delete_object(direct_client(bucket), key));
        }
        if (recreated) {
            ASSERT_EQ(test::raw_s3_request("DELETE", "/" + bucket, ""), 204);
            ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket, ""), 200);
        }

        // Whatever the member does next, it is told, and the bucket stays empty.
        const auto checkout_args = Json{{"fileId", *plan}};
        for (const auto& reply :
             {ann.upload("notes.txt"), ann.host.call("list_files", "{}"),
              ann.host.call("checkout_file", checkout_args), bob.upload("notes.txt")}) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), store::kKeyDataGoneText);
        }
        EXPECT_EQ(bucket_keys(bucket), std::vector<std::string>{});

        // Reconnecting starts a new workspace there; a member still on the old key is told so
        // once the new one has files, not that the manifest cannot be decrypted.
        ASSERT_EQ(ann.connect(), Json(nullptr));
        ASSERT_TRUE(ann.upload("notes.txt"));
        const auto manifest =
            store::get_object(direct_client(bucket), store::kManifestKey, store::kManifestMaxBytes);
        ASSERT_TRUE(manifest);
        for (const auto& reply : {bob.host.call("list_files", "{}"), bob.upload("bob.txt")}) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), store::kKeyDataGoneText);
        }
        EXPECT_EQ(
            store::get_object(direct_client(bucket), store::kManifestKey, store::kManifestMaxBytes)
                .value_or(""),
            *manifest);
        const auto rows = ann.host.call("list_files", "{}");
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(rows->size(), 1u);
    }
}

// Objects sealed under the old key, left without their salt (an older client wrote them after a
// wipe, or only the salt went): a new salt would make them unreadable for good.
TEST(WipedBucket, ConnectingBesideSealedDataWithoutItsSaltIsRefused) {
    test::TempHome home;
    struct Case {
        const char* left; // what stays of the workspace besides objects not sealed
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"all but the salt", {store::kManifestKey, store::kPassphraseCheckKey, "blob"}},
        {"the manifest", {store::kManifestKey}},
        {"a blob", {"blob"}},
        {"the marker", {store::kPassphraseCheckKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        const std::string bucket = test::create_test_bucket();
        Member ann(bucket, home.dir(), "Ann");
        ASSERT_EQ(ann.connect(), Json(nullptr));
        ASSERT_TRUE(ann.upload("plan.txt"));
        for (const std::string& key : bucket_keys(bucket)) {
            const bool blob = key.starts_with(store::kBlobPrefix);
            if (std::find(c.kept.begin(), c.kept.end(), blob ? "blob" : key) == c.kept.end()) {
                ASSERT_TRUE(store::delete_object(direct_client(bucket), key));
            }
        }
        const auto before = bucket_keys(bucket);

        Member bob(bucket, home.dir(), "Bob");
        const auto reply = bob.connect();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), session::kSaltlessWorkspaceText);
        EXPECT_EQ(bucket_keys(bucket), before);
    }
}

} // namespace
} // namespace varnholt::commands
