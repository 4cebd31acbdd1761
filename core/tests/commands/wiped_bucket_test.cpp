// A bucket whose workspace objects vanish under connected members: nothing more is sealed into
// it with the old key, and connecting never makes a salt beside sealed data that needs the old one.
#include <fstream>
#include <map>
#include <sstream>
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
    session::CommandResult connect(const std::string& passphrase = "correct horse") {
        return host.call("setup_bucket", Json{{"params",
                                               {{"endpoint", test::moto_endpoint()},
                                                {"bucket", bucket},
                                                {"access_key", test::kTestAccessKey},
                                                {"secret_key", test::kTestSecretKey},
                                                {"region", test::kTestRegion},
                                                {"passphrase", passphrase},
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

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One of the workspace's own objects removed under a connected member, by hand or by a clean-up
// rule. What the member writes next and is told succeeded stays within reach of the right
// passphrase (a salt or marker gone is put back by the next commit: the member's key opens the
// manifest); a wrong passphrase is refused and writes nothing; the right one opens every file.
TEST(WipedBucket, NothingAnsweredSuccessIsOutOfReachOfTheRightPassphrase) {
    struct Case {
        const char* gone;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {"salt", {store::kSaltKey}},
        {"marker", {store::kPassphraseCheckKey}},
        {"salt and marker", {store::kSaltKey, store::kPassphraseCheckKey}},
        {"manifest", {store::kManifestKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone);
        test::TempHome home;
        const std::string bucket = test::create_test_bucket();
        Member ann(bucket, home.dir(), "Ann");
        ASSERT_EQ(ann.connect(), Json(nullptr));
        ASSERT_TRUE(ann.upload("plan.txt"));
        for (const char* key : c.keys) {
            ASSERT_TRUE(store::delete_object(direct_client(bucket), key));
        }
        // name → content of every file the member was told is there
        std::map<std::string, std::string> told;
        if (std::string(c.keys.front()) != store::kManifestKey) {
            told["plan.txt"] = "content of plan.txt";
        }

        const auto ok = [](const session::CommandResult& reply) {
            EXPECT_TRUE(reply) << reply.error();
            return reply.value_or(Json());
        };
        const std::string notes = ok(ann.upload("notes.txt")).get<std::string>();
        const Json notes_id{{"fileId", notes}};
        std::ofstream(ok(ann.host.call("checkout_file", notes_id)).get<std::string>())
            << "edited notes";
        ok(ann.host.call("checkin_file", notes_id));
        ok(ann.host.call("move_file", Json{{"fileId", notes}, {"newFolder", "docs"}}));
        told["notes.txt"] = "edited notes";
        for (const char* name : {"a.txt", "b.txt"}) {
            std::ofstream(ann.dir / name) << "content of " << name;
            told[name] = std::string("content of ") + name;
        }
        ok(ann.host.call(
            "upload_files_batch",
            Json{{"filePaths", {(ann.dir / "a.txt").string(), (ann.dir / "b.txt").string()}}}));
        std::map<std::string, std::string> ids;
        for (const Json& row : ok(ann.host.call("list_files", "{}"))) {
            ids[row["name"].get<std::string>()] = row["file_id"].get<std::string>();
        }
        ok(ann.host.call("delete_file", Json{{"fileId", ids["b.txt"]}}));
        told.erase("b.txt");
        const Json a_id{{"fileId", ids["a.txt"]}};
        ok(ann.host.call("checkout_file", a_id));
        ok(ann.host.call("cancel_checkout_file", a_id));
        ok(ann.host.call("checkout_file", a_id));
        ok(ann.host.call("force_unlock_file", Json{{"fileId", ids["a.txt"]}, {"reason", "gone"}}));

        const auto keys = bucket_keys(bucket);
        const auto marker = store::get_object(direct_client(bucket), store::kPassphraseCheckKey,
                                              store::kSmallObjectMaxBytes)
                                .value_or("");
        Member carol(bucket, home.dir(), "Carol");
        const auto wrong = carol.connect("wrong horse");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "Wrong passphrase — unable to decrypt workspace data.");
        EXPECT_EQ(bucket_keys(bucket), keys);
        EXPECT_EQ(store::get_object(direct_client(bucket), store::kPassphraseCheckKey,
                                    store::kSmallObjectMaxBytes)
                      .value_or(""),
                  marker);

        Member bob(bucket, home.dir(), "Bob");
        ASSERT_EQ(bob.connect(), Json(nullptr));
        std::map<std::string, std::string> opened;
        for (const Json& row : ok(bob.host.call("list_files", "{}"))) {
            const auto copy =
                ok(bob.host.call("download_copy_file", Json{{"fileId", row["file_id"]}}));
            opened[row["name"].get<std::string>()] = file_text(copy.get<std::string>());
        }
        EXPECT_EQ(opened, told);
    }
}

} // namespace
} // namespace varnholt::commands
