// A bucket whose workspace objects vanish under connected members: nothing more is sealed into
// it with the old key, and connecting never makes a salt beside sealed data that needs the old one.
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>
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

// A workspace in a bucket of its own: Ann connected, with plan.txt uploaded.
struct AnnsWorkspace {
    test::TempHome home;
    std::string bucket = test::create_test_bucket();
    Member ann{bucket, home.dir(), "Ann"};
    std::string plan;
    AnnsWorkspace() {
        EXPECT_EQ(ann.connect(), Json(nullptr));
        const auto uploaded = ann.upload("plan.txt");
        EXPECT_TRUE(uploaded) << uploaded.error();
        plan = uploaded.value_or(Json("")).get<std::string>();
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

// A newcomer with the right passphrase is refused with the saltless text; nothing is written.
void expect_saltless_refusal(const std::string& bucket, const std::filesystem::path& home) {
    const auto before = bucket_keys(bucket);
    Member bob(bucket, home, "Bob");
    const auto reply = bob.connect();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), session::kSaltlessWorkspaceText);
    EXPECT_EQ(bucket_keys(bucket), before);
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
        expect_saltless_refusal(bucket, home.dir());
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// name → content of every file a member connecting with the right passphrase can open.
std::map<std::string, std::string> opened_by_a_newcomer(const std::string& bucket,
                                                        const std::filesystem::path& home) {
    Member newcomer(bucket, home, "Newcomer");
    const auto connected = newcomer.connect();
    EXPECT_EQ(connected, Json(nullptr)) << (connected ? "" : connected.error());
    std::map<std::string, std::string> opened;
    const auto rows = newcomer.host.call("list_files", "{}");
    EXPECT_TRUE(rows) << rows.error();
    for (const Json& row : rows.value_or(Json::array())) {
        const auto copy =
            newcomer.host.call("download_copy_file", Json{{"fileId", row["file_id"]}});
        EXPECT_TRUE(copy) << copy.error();
        opened[row["name"].get<std::string>()] =
            file_text(copy.value_or(Json("")).get<std::string>());
    }
    return opened;
}

// The salt or the marker removed under a connected member, by hand or by a clean-up rule. What the
// member writes next and is told succeeded stays within reach of the right passphrase (a salt or
// marker gone is put back by the next commit: the member's key opens the manifest); a wrong
// passphrase is refused and writes nothing; the right one opens every file.
TEST(WipedBucket, NothingAnsweredSuccessIsOutOfReachOfTheRightPassphrase) {
    struct Case {
        const char* gone;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {"salt", {store::kSaltKey}},
        {"marker", {store::kPassphraseCheckKey}},
        {"salt and marker", {store::kSaltKey, store::kPassphraseCheckKey}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone);
        AnnsWorkspace w;
        const std::string& bucket = w.bucket;
        Member& ann = w.ann;
        const auto& home = w.home;
        for (const char* key : c.keys) {
            ASSERT_TRUE(store::delete_object(direct_client(bucket), key));
        }
        // name → content of every file the member was told is there
        std::map<std::string, std::string> told{{"plan.txt", "content of plan.txt"}};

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

        EXPECT_EQ(opened_by_a_newcomer(bucket, home.dir()), told);
    }
}

std::vector<std::string> keys_under(const std::string& bucket, const char* prefix) {
    std::vector<std::string> keys;
    for (const std::string& key : bucket_keys(bucket)) {
        if (key.starts_with(prefix)) {
            keys.push_back(key);
        }
    }
    return keys;
}

// The manifest deleted under a connected member (and the marker with it): whatever she does next
// is refused and says so; nothing of the team's is deleted, no manifest is made over the files,
// and the right passphrase still opens every file while a wrong one is refused.
TEST(WipedBucket, AManifestGoneUnderAConnectedMemberIsNeverStartedAfresh) {
    for (const bool marker_too : {false, true}) {
        SCOPED_TRACE(marker_too ? "manifest and marker gone" : "manifest gone");
        AnnsWorkspace w;
        const std::string& bucket = w.bucket;
        Member& ann = w.ann;
        const auto& home = w.home;
        const Json plan(w.plan);
        const auto checkout = ann.host.call("checkout_file", Json{{"fileId", plan}});
        ASSERT_TRUE(checkout) << checkout.error();
        std::ofstream(checkout->get<std::string>()) << "edited plan";
        const auto blobs = keys_under(bucket, store::kBlobPrefix);
        const auto manifest =
            store::get_object(direct_client(bucket), store::kManifestKey, store::kManifestMaxBytes);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(store::delete_object(direct_client(bucket), store::kManifestKey));
        if (marker_too) {
            ASSERT_TRUE(store::delete_object(direct_client(bucket), store::kPassphraseCheckKey));
        }

        std::ofstream(ann.dir / "b.txt") << "content of b.txt";
        for (const auto& reply :
             {ann.upload("notes.txt"), ann.host.call("checkin_file", Json{{"fileId", plan}}),
              ann.host.call("upload_files_batch",
                            Json{{"filePaths", {(ann.dir / "b.txt").string()}}}),
              ann.host.call("list_files", "{}"), ann.host.call("garbage_collect", "{}")}) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), store::kManifestMissingText);
        }
        EXPECT_EQ(keys_under(bucket, store::kBlobPrefix), blobs);
        EXPECT_EQ(keys_under(bucket, store::kStagingPrefix), std::vector<std::string>{});
        EXPECT_FALSE(*store::head_object(direct_client(bucket), store::kManifestKey));

        Member carol(bucket, home.dir(), "Carol");
        const auto wrong = carol.connect("wrong horse");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "Wrong passphrase — unable to decrypt workspace data.");
        // Put back by hand, the file list shows the team's files to the right passphrase.
        ASSERT_TRUE(
            store::put_object(direct_client(bucket), store::kManifestKey, *manifest, false));
        EXPECT_EQ(opened_by_a_newcomer(bucket, home.dir()),
                  (std::map<std::string, std::string>{{"plan.txt", "content of plan.txt"}}));
    }
}

// Manifest and marker gone; objects planted by a bucket writer listed before the team's blob
// under files/. Set-up accepts a passphrase only when something sealed opens under it: junk too
// short to be sealed costs no try, junk of the right length or a blob under another key does not
// end the search, so the wrong passphrase is refused and writes nothing, the right one connects.
TEST(WipedBucket, SetUpProvesThePassphraseOnlyOnWhatOpens) {
    struct Case {
        const char* name;
        int junk;
        std::size_t junk_bytes;
        bool foreign_blob_first;
        bool team_blob = true; // false: the team's blob is gone too
        bool right_connects = true;
    };
    const Case cases[] = {
        {"nothing planted", 0, 0, false},
        {"15 empty objects", 15, 0, false},
        {"16 empty objects", 16, 0, false},
        {"40 objects of 71 bytes", 40, 71, false},
        {"one object of 72 bytes", 1, 72, false},
        {"40 objects of 200 bytes", 40, 200, false},
        {"a blob under another key", 0, 0, true},
        // Without the team's blob, planted objects that could be sealed and do not open leave
        // nothing to prove a passphrase on: every one is refused.
        {"only 16 objects of 200 bytes", 16, 200, false, false, false},
        {"only a blob under another key", 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnnsWorkspace w;
        const store::S3Client writer = direct_client(w.bucket);
        for (int i = 0; i < c.junk; ++i) {
            const std::string key = fmt::format("{}!{:02}", store::kBlobPrefix, i);
            ASSERT_TRUE(store::put_object(writer, key, std::string(c.junk_bytes, 'j'), false));
        }
        if (c.foreign_blob_first) {
            store::WorkspaceKey other{};
            other.fill(7);
            auto sealed = store::encrypt_blob("someone else's", other);
            ASSERT_TRUE(sealed);
            ASSERT_TRUE(store::put_object(writer, std::string(store::kBlobPrefix) + "!foreign",
                                          *sealed, false));
        }
        ASSERT_TRUE(store::delete_object(writer, store::kManifestKey));
        ASSERT_TRUE(store::delete_object(writer, store::kPassphraseCheckKey));
        if (!c.team_blob) {
            ASSERT_TRUE(store::delete_object(writer, store::blob_object_key(w.plan)));
        }
        const auto keys = bucket_keys(w.bucket);

        Member carol(w.bucket, w.home.dir(), "Carol");
        const auto wrong = carol.connect("wrong horse");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "Wrong passphrase — unable to decrypt workspace data.");
        EXPECT_EQ(bucket_keys(w.bucket), keys);
        Member bob(w.bucket, w.home.dir(), "Bob");
        const auto right = bob.connect();
        if (!c.right_connects) {
            ASSERT_FALSE(right);
            EXPECT_EQ(right.error(), wrong.error());
            EXPECT_EQ(bucket_keys(w.bucket), keys);
            continue;
        }
        EXPECT_EQ(right, Json(nullptr));
        const auto marker =
            store::get_object(writer, store::kPassphraseCheckKey, store::kSmallObjectMaxBytes);
        ASSERT_TRUE(marker);
        EXPECT_TRUE(store::decrypt_with_key(*marker, w.ann.host.state.slot()->key()));
    }
}

// The salt or the marker replaced by a bucket writer under a connected member: her next save
// puts this workspace's own back over the replacement, so what she writes stays within reach of
// the right passphrase, and a newcomer with it connects again.
TEST(WipedBucket, ReplacedKeyDataIsPutBackBeforeTheNextSave) {
    for (const char* replaced : {store::kSaltKey, store::kPassphraseCheckKey}) {
        SCOPED_TRACE(replaced);
        AnnsWorkspace w;
        const std::string& bucket = w.bucket;
        Member& ann = w.ann;
        const auto& home = w.home;
        const store::S3Client writer = direct_client(bucket);
        const auto original = store::get_object(writer, replaced, store::kSmallObjectMaxBytes);
        ASSERT_TRUE(original);
        ASSERT_TRUE(store::put_object(writer, replaced, std::string(original->size(), 'x'), false));

        const auto notes = ann.upload("notes.txt");
        ASSERT_TRUE(notes) << notes.error();
        const auto now = store::get_object(writer, replaced, store::kSmallObjectMaxBytes);
        ASSERT_TRUE(now);
        if (std::string(replaced) == store::kSaltKey) {
            EXPECT_EQ(*now, *original);
        } else {
            EXPECT_TRUE(store::decrypt_with_key(*now, ann.host.state.slot()->key()));
        }
        EXPECT_EQ(opened_by_a_newcomer(bucket, home.dir()),
                  (std::map<std::string, std::string>{{"plan.txt", "content of plan.txt"},
                                                      {"notes.txt", "content of notes.txt"}}));
    }
}

// The salt gone while a member is connected elsewhere: a newcomer is told to have that member
// open the workspace (nothing written), and once her next change puts it back, connects.
TEST(WipedBucket, AMissingSaltIsPutBackByAConnectedMemberNotStartedAnew) {
    AnnsWorkspace w;
    const std::string& bucket = w.bucket;
    Member& ann = w.ann;
    const auto& home = w.home;
    ASSERT_TRUE(store::delete_object(direct_client(bucket), store::kSaltKey));
    expect_saltless_refusal(bucket, home.dir());

    ASSERT_TRUE(ann.upload("notes.txt"));
    EXPECT_EQ(opened_by_a_newcomer(bucket, home.dir()),
              (std::map<std::string, std::string>{{"plan.txt", "content of plan.txt"},
                                                  {"notes.txt", "content of notes.txt"}}));
}

} // namespace
} // namespace varnholt::commands
