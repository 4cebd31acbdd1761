/*
 * Exercises setup_bucket and test_connection against a local S3 test store, sometimes through a
 * FaultProxy that rewrites or records requests. Each test checks what a call leaves behind: the
 * salt and passphrase-check objects in the bucket, config.json under the temporary home, the
 * keychain entries, and the connection held in AppState's slot. Every test builds its own TempHome
 * and fresh buckets. The helpers turn JSON settings into SetupParams through read_setup_params,
 * build probe parameters, and fetch objects raw. Failures are compared by exact reply text. Counts
 * of proxy requests, handshakes and keychain writes show what did or did not happen before a
 * refusal.
 */
#include "session/connect.h"

#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/config_test_support.h"
#include "session/invite.h"
#include "store/conditional_write_probe.h"
#include "store/layout.h"
#include "support/fault_proxy.h"
#include "support/moto.h"
#include "support/s3rver.h"

namespace varnholt::session {
namespace {

using test::FaultyKeychain;
using test::read_file;
using test::TempHome;
using test::write_file;

// Expected whenever the derived key fails the bucket's marker or cannot open the sealed data it
// holds.
constexpr const char* kWrongPassphraseText = "Wrong passphrase — unable to decrypt workspace data.";

// The display name and lock defaults here are the values asserted after a successful set-up.
util::Json setup_json(const std::string& endpoint, const std::string& bucket,
                      const std::string& passphrase) {
    return {{"endpoint", endpoint},
            {"bucket", bucket},
            {"access_key", test::kTestAccessKey},
            {"secret_key", test::kTestSecretKey},
            {"region", test::kTestRegion},
            {"passphrase", passphrase},
            {"display_name", "Zoë"},
            {"default_lock_type", "timed"},
            {"default_ttl_hours", 2}};
}

// Goes through read_setup_params, so tests use the same parsing as JSON callers. The endpoint
// defaults to the test store.
SetupParams setup_params(const std::string& bucket, const std::string& passphrase,
                         const std::string& endpoint = test::moto_endpoint()) {
    auto params = read_setup_params(setup_json(endpoint, bucket, passphrase));
    EXPECT_TRUE(params) << params.error();
    return *params;
}

TestConnectionParams probe_params(const std::string& endpoint, const std::string& bucket) {
    TestConnectionParams p;
    p.endpoint = endpoint;
    p.bucket = bucket;
    p.access_key = test::kTestAccessKey;
    p.secret_key = test::kTestSecretKey;
    p.region = test::kTestRegion;
    return p;
}

// Fetches an object with a raw GET, bypassing the session code. Any status other than 200 records
// a failure naming the key.
std::string object(const std::string& bucket, const std::string& key) {
    std::string body;
    EXPECT_EQ(test::raw_s3_request("GET", "/" + bucket + "/" + key, "", &body), 200) << key;
    return body;
}

TEST(Connect, FreshBucketSecondClientAndWrongPassphrase) {
    TempHome home;
    const std::string bucket = test::create_test_bucket();
    FaultyKeychain keychain;
    AppState state;
    ASSERT_EQ(to_reply(setup_bucket(state, keychain, setup_params(bucket, "correct horse"))),
              util::Json(nullptr));

    // These sizes are what set-up writes. StoredSaltAndMarkerTable shows that a 15- or 17-byte
    // salt is reported as corrupted.
    const std::string salt = object(bucket, store::kSaltKey);
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(object(bucket, store::kPassphraseCheckKey).size(), 62u);
    // secret_key and the passphrase are absent from the file because they go to the keychain.
    // workspace_dir stays null since the params left it unset. conditional_writes_checked records
    // the probe's pass.
    EXPECT_EQ(read_file(home.config_file()),
              "{\n  \"endpoint\": \"" + test::moto_endpoint() + "\",\n  \"bucket\": \"" + bucket +
                  "\",\n  \"access_key\": \"testing\",\n  \"region\": \"us-east-1\",\n"
                  "  \"display_name\": \"Zoë\",\n  \"default_lock_type\": \"timed\",\n"
                  "  \"default_ttl_hours\": 2,\n  \"workspace_dir\": null,\n"
                  "  \"conditional_writes_checked\": true\n}");
    struct stat st {};
    ASSERT_EQ(::stat(home.config_file().c_str(), &st), 0);
    // Only the owner may read or write the saved settings.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(keychain.get(bucket), "correct horse");
    EXPECT_EQ(keychain.get(kSecretKeyAccount), test::kTestSecretKey);
    const Connection* first = state.slot().get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->display_name(), "Zoë");
    // An unset workspace_dir resolves to .varnholt under HOME.
    EXPECT_EQ(first->workspace_dir(), home.dir() / ".varnholt");
    EXPECT_EQ(first->default_lock_hours(), 2);
    EXPECT_FALSE(first->default_lock_indefinite());

    // A second client with the same passphrase derives the same key and reads what the first
    // sealed; the bucket's salt and marker stay as they were.
    FaultyKeychain other_keychain;
    AppState other;
    ASSERT_EQ(to_reply(setup_bucket(other, other_keychain, setup_params(bucket, "correct horse"))),
              util::Json(nullptr));
    // Equal keys from separate states show that the key depends only on the passphrase and the
    // stored salt.
    EXPECT_EQ(other.slot()->key(), first->key());
    auto sealed = store::encrypt_with_key("shared", first->key());
    ASSERT_TRUE(sealed);
    EXPECT_EQ(store::decrypt_with_key(*sealed, other.slot()->key()), store::Bytes("shared"));
    EXPECT_EQ(object(bucket, store::kSaltKey), salt);

    // A wrong passphrase keeps the previous connection, file and keychain entry.
    const std::string saved = read_file(home.config_file());
    // One trailing space makes a different passphrase, so nothing is trimmed. The changed display
    // name shows that no part of the refused settings is adopted.
    auto wrong = setup_params(bucket, "correct horse ");
    wrong.config.display_name = "Someone else";
    EXPECT_EQ(to_reply(setup_bucket(state, keychain, wrong)).error(), kWrongPassphraseText);
    // Same pointer: the failed set-up did not replace the connection object.
    EXPECT_EQ(state.slot().get(), first);
    EXPECT_EQ(read_file(home.config_file()), saved);
    EXPECT_EQ(keychain.get(bucket), "correct horse");
}

TEST(Connect, SimultaneousSetUpsLeaveOneSalt) {
    TempHome home;
    const std::string bucket = test::create_test_bucket();
    constexpr int kClients = 4;
    // Each thread has its own AppState and keychain, so only the bucket is shared. The four
    // set-ups race to create the salt, and all keys can match only if every client ended up
    // reading one salt.
    std::vector<AppState> states(kClients);
    std::vector<FaultyKeychain> keychains(kClients);
    std::vector<CommandResult> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // i is captured by value. The vectors are sized before any thread starts, so no
        // reallocation moves a reply slot while a thread writes it.
        threads.emplace_back([&, i] {
            replies[i] =
                to_reply(setup_bucket(states[i], keychains[i], setup_params(bucket, "same")));
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(replies[i], util::Json(nullptr)) << replies[i].error();
        EXPECT_EQ(states[i].slot()->key(), states[0].slot()->key());
    }
    EXPECT_EQ(object(bucket, store::kSaltKey).size(), 16u);
}

TEST(Connect, StoredSaltAndMarkerTable) {
    TempHome home;
    struct Case {
        std::string salt;   // empty: none stored
        std::string marker; // empty: none stored
        std::string error;  // empty: connects
    };
    // With no marker stored, salts of 15 and 17 bytes are refused as corrupted. A 16-byte salt
    // with a 39- or 62-byte marker of filler bytes fails to decrypt, so the right marker size
    // alone is not enough. The last case connects and writes its own marker.
    const Case cases[] = {
        {std::string(15, 's'), "", "Corrupted salt file on bucket"},
        {std::string(17, 's'), "", "Corrupted salt file on bucket"},
        {std::string(16, 's'), std::string(39, 'm'), kWrongPassphraseText},
        {std::string(16, 's'), std::string(62, 'm'), kWrongPassphraseText},
        {std::string(16, 's'), "", ""}, // the marker is made with this passphrase
    };
    for (const auto& c : cases) {
        const std::string bucket = test::create_test_bucket();
        ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kSaltKey, c.salt), 200);
        if (!c.marker.empty()) {
            ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kPassphraseCheckKey,
                                           c.marker),
                      200);
        }
        FaultyKeychain keychain;
        AppState state;
        auto reply = to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw")));
        // On success a marker must now exist, and it must refuse a second, different passphrase.
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(object(bucket, store::kPassphraseCheckKey).size(), 62u);
            EXPECT_EQ(
                to_reply(setup_bucket(state, keychain, setup_params(bucket, "other"))).error(),
                kWrongPassphraseText);
        } else {
            EXPECT_EQ(reply.error(), c.error) << c.salt.size() << "/" << c.marker.size();
            EXPECT_EQ(state.slot(), nullptr);
            // Zero writes means a refused set-up stored neither the passphrase nor the secret key.
            EXPECT_EQ(keychain.writes, 0);
        }
    }
}

// A bucket that lost its marker (or never had one) but holds sealed data: the marker is made
// only under a key that opens that data, the manifest first, else one blob, else one under
// staging/. A key that does not is the wrong passphrase, and the marker it would have sealed
// would lock out everyone who brings the right one. Without a salt, sealed data anywhere,
// staging/ included, keeps a new salt from being made beside it.
TEST(Connect, AMarkerIsMadeOnlyUnderAKeyThatOpensWhatTheBucketHolds) {
    TempHome home;
    const std::string salt(16, 's');
    // The raw salt lets the test derive the same keys set-up will, so it can seal objects under
    // the right key or another one.
    WorkspaceSalt salt_bytes{};
    std::copy(salt.begin(), salt.end(), salt_bytes.begin());
    const auto key_of = [&](const std::string& passphrase) {
        auto key = derive_workspace_key(passphrase, salt_bytes);
        EXPECT_TRUE(key);
        return key.value_or(store::WorkspaceKey{});
    };
    const store::WorkspaceKey right = key_of("pw");
    const store::WorkspaceKey other = key_of("other");
    // A staged blob key passed through kept_blob_key: the last place the marker rules look for
    // sealed data.
    const std::string staged = store::kept_blob_key(store::staging_object_key("f1", "t1"));
    struct Case {
        const char* label;
        bool with_salt;
        std::string key; // the one sealed object the bucket holds
        const store::WorkspaceKey* sealed_under;
        std::string error; // empty: connects
    };
    const Case cases[] = {
        {"manifest, other key", true, store::kManifestKey, &other, kWrongPassphraseText},
        {"manifest, this key", true, store::kManifestKey, &right, ""},
        {"blob, other key", true, store::blob_object_key("f1"), &other, kWrongPassphraseText},
        {"blob, this key", true, store::blob_object_key("f1"), &right, ""},
        {"staged blob, other key", true, staged, &other, kWrongPassphraseText},
        {"staged blob, no salt", false, staged, &right, kSaltlessWorkspaceText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bucket = test::create_test_bucket();
        if (c.with_salt) {
            ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kSaltKey, salt), 200);
        }
        // The manifest is sealed as a record with encrypt_with_key, while blobs use encrypt_blob's
        // format.
        const bool record = c.key == store::kManifestKey;
        auto sealed = record
                          ? store::encrypt_with_key("{\"salt\":[],\"files\":{}}", *c.sealed_under)
                          : store::encrypt_blob("content", *c.sealed_under);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + c.key, *sealed), 200);

        FaultyKeychain keychain;
        AppState state;
        auto reply = to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw")));
        std::string marker;
        // The marker is read raw. On success it must open with the "pw" key; on refusal none may
        // exist, shown by a 404.
        const long marker_status = test::raw_s3_request(
            "GET", "/" + bucket + "/" + store::kPassphraseCheckKey, "", &marker);
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.error();
            ASSERT_EQ(marker_status, 200);
            EXPECT_TRUE(store::decrypt_with_key(marker, right));
        } else {
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_EQ(state.slot(), nullptr);
            EXPECT_EQ(marker_status, 404);
            // A refusal leaves the salt's presence as it was, so no salt is created beside sealed
            // data that lacks one.
            EXPECT_EQ(test::raw_s3_request("HEAD", "/" + bucket + "/" + store::kSaltKey, ""),
                      c.with_salt ? 200 : 404);
        }
    }

    // Objects under the blob prefix too short to be blobs (an empty one answers the range 416)
    // prove nothing either way: the first blob long enough decides.
    for (const char* passphrase : {"pw", "other"}) {
        SCOPED_TRACE(passphrase);
        const std::string bucket = test::create_test_bucket();
        ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kSaltKey, salt), 200);
        // Blob a is empty and b is five bytes, both too short to prove anything. Only c, sealed
        // under "pw", decides, so "other" is still refused.
        ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::blob_object_key("a"), ""),
                  200);
        ASSERT_EQ(
            test::raw_s3_request("PUT", "/" + bucket + "/" + store::blob_object_key("b"), "short"),
            200);
        auto sealed = store::encrypt_blob("content", right);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(
            test::raw_s3_request("PUT", "/" + bucket + "/" + store::blob_object_key("c"), *sealed),
            200);
        FaultyKeychain keychain;
        AppState state;
        auto reply = to_reply(setup_bucket(state, keychain, setup_params(bucket, passphrase)));
        if (std::string(passphrase) == "pw") {
            EXPECT_TRUE(reply) << reply.error();
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), kWrongPassphraseText);
        }
    }

    // A store that ignores the range and answers with the whole blob: its first bytes prove the
    // key all the same.
    const std::string bucket = test::create_test_bucket();
    ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kSaltKey, salt), 200);
    // A 1 MiB body makes a whole-object reply far larger than the short range set-up asks for.
    auto blob = store::encrypt_blob(std::string(1 << 20, 'c'), right);
    ASSERT_TRUE(blob);
    ASSERT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::blob_object_key("f1"), *blob),
              200);
    test::FaultProxy proxy;
    // Any ranged GET of this blob gets 200 with the full body, as from a store that ignores Range.
    proxy.add(test::FaultRule::reply(200, *blob)
                  .only("GET")
                  .at(store::blob_object_key("f1"))
                  .carrying("Range"));
    FaultyKeychain keychain;
    AppState state;
    auto reply =
        to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", proxy.endpoint())));
    ASSERT_TRUE(reply) << reply.error();
    // Exactly one ranged request shows that set-up read the blob once and did not retry after the
    // oversized reply.
    std::size_t ranged = 0;
    for (const auto& r : proxy.requests()) {
        ranged += r.headers.contains("range") ? 1 : 0;
    }
    EXPECT_EQ(ranged, 1u);
    EXPECT_EQ(object(bucket, store::kPassphraseCheckKey).size(), 62u);
}

TEST(Connect, StorageFailuresReplyWithTheStorageText) {
    TempHome home;
    const std::string bucket = test::create_test_bucket();
    FaultyKeychain keychain;
    AppState state;
    // True only for a failure whose text begins with prefix. rfind from position 0 can only match
    // at the start.
    auto starts_with = [](const CommandResult& r, const std::string& prefix) {
        return !r && r.error().rfind(prefix, 0) == 0;
    };

    // Missing bucket, and endpoints that are not http or https (typed in, or from an invite).
    InvitePayload invite;
    // The endpoint taken back out of the parsed invite is tried too, so a scheme arriving through
    // an invite meets the same refusal.
    invite.endpoint = "ftp://127.0.0.1:21";
    invite.bucket = bucket;
    auto from_invite = to_reply(parse_invite(invite_code(invite)));
    ASSERT_TRUE(from_invite);
    for (const std::string& endpoint :
         {test::moto_endpoint(), std::string("file:///etc"), std::string("ftp://127.0.0.1:21"),
          (*from_invite)["endpoint"].get<std::string>()}) {
        // On the test store the target is a bucket that was never created. The other endpoints use
        // the real bucket, so only their scheme can fail.
        const std::string target = endpoint == test::moto_endpoint() ? "no-such-bucket" : bucket;
        auto setup = to_reply(setup_bucket(state, keychain, setup_params(target, "pw", endpoint)));
        EXPECT_TRUE(starts_with(setup, "S3 operation failed: "))
            << endpoint << ": " << setup.error();
        auto probe = to_reply(test_connection(probe_params(endpoint, target)));
        EXPECT_TRUE(starts_with(probe, "S3 operation failed: "))
            << endpoint << ": " << probe.error();
    }

    // A bucket that can be listed but not written.
    test::FaultProxy proxy;
    // Every PUT through the proxy is denied while reads pass. Both set-up and the probe must
    // report this as not writable.
    proxy.add(
        test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").forever());
    const std::string not_writable =
        "S3 operation failed: Bucket is readable but not writable. Check your IAM permissions. (";
    EXPECT_TRUE(starts_with(
        to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", proxy.endpoint()))),
        not_writable));
    EXPECT_TRUE(starts_with(to_reply(test_connection(probe_params(proxy.endpoint(), bucket))),
                            not_writable));

    // A refused certificate is final: one handshake each, with the certificate failure's text.
    test::SelfSignedTlsServer tls;
    const std::string refused =
        "S3 operation failed: Connection failed: invalid peer certificate: ";
    EXPECT_TRUE(
        starts_with(to_reply(test_connection(probe_params(tls.endpoint(), bucket))), refused));
    // Handshake counts of 1 and then 2 show that each call tried once and did not retry the
    // refused certificate.
    EXPECT_EQ(tls.handshakes(), 1u);
    EXPECT_TRUE(starts_with(
        to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", tls.endpoint()))),
        refused));
    EXPECT_EQ(tls.handshakes(), 2u);

    // None of the failures above connected, wrote to the keychain or saved a file.
    EXPECT_EQ(state.slot(), nullptr);
    EXPECT_EQ(keychain.writes, 0);
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));

    // Good settings pass the probe even when the bucket is no workspace yet, and make none.
    EXPECT_EQ(to_reply(test_connection(probe_params(test::moto_endpoint(), bucket))),
              util::Json(nullptr));
    // The probe created no salt, so it did not turn the bucket into a workspace.
    EXPECT_EQ(test::raw_s3_request("HEAD", "/" + bucket + "/" + store::kSaltKey, ""), 404);
}

// Counts PUTs to the probe key that carry If-Match or If-None-Match, looking up header names in
// lower case.
std::size_t conditional_probe_puts(const test::FaultProxy& proxy) {
    std::size_t n = 0;
    for (const test::SeenRequest& r : proxy.requests()) {
        n += r.method == "PUT" && r.target.find(store::kProbeKey) != std::string::npos &&
                     (r.headers.contains("if-match") || r.headers.contains("if-none-match"))
                 ? 1
                 : 0;
    }
    return n;
}

// Whoever calls set-up, a store whose create-only and If-Match writes are not exclusive is
// refused before anything of the workspace is written; a reconnect with the saved settings
// trusts the pass recorded with them, and other settings are probed again.
TEST(Connect, SetUpRefusesAStoreIgnoringConditionalWritesAndAReconnectTrustsAPass) {
    TempHome home;
    FaultyKeychain keychain;
    AppState state;
    const std::string loose = test::create_s3rver_bucket();
    auto params = setup_params(loose, "pw", test::s3rver_endpoint());
    params.config.access_key = test::kS3rverAccessKey;
    params.config.secret_key = test::kS3rverSecretKey;
    // The bucket on the second test store is refused with the If-Match text.
    EXPECT_EQ(to_reply(setup_bucket(state, keychain, params)).error(),
              std::string("S3 operation failed: ") + store::kIgnoresIfMatchText);
    // head_object returning false shows the salt was never created.
    EXPECT_EQ(store::head_object(test::s3rver_client(loose), store::kSaltKey), false);
    EXPECT_EQ(state.slot(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));

    test::FaultProxy proxy;
    const std::string bucket = test::create_test_bucket();
    ASSERT_EQ(to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", proxy.endpoint()))),
              util::Json(nullptr));
    const std::size_t first = conditional_probe_puts(proxy);
    // The first connection through the proxy ran the conditional-write probe.
    EXPECT_GE(first, 2u);
    // Reconnects, also after the settings were changed in between.
    ASSERT_EQ(to_reply(update_config(state, keychain, {.display_name = "Zoë B."})),
              util::Json(nullptr));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(
            to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", proxy.endpoint()))),
            util::Json(nullptr));
    }
    // No new probe PUTs: reconnects to the saved bucket relied on the pass recorded in the file.
    EXPECT_EQ(conditional_probe_puts(proxy), first);
    // Another bucket is probed, and so is the first one again once the file names another.
    const std::string other = test::create_test_bucket();
    // Order matters. Connecting to other first makes the file name it, so bucket no longer matches
    // the saved settings and is probed again.
    for (const std::string& b : {other, bucket}) {
        const std::size_t before = conditional_probe_puts(proxy);
        ASSERT_EQ(to_reply(setup_bucket(state, keychain, setup_params(b, "pw", proxy.endpoint()))),
                  util::Json(nullptr));
        EXPECT_GT(conditional_probe_puts(proxy), before) << b;
    }
}

// A store that does not implement the conditions (501 to each) offers no more than one that
// ignores them: refused with the probe's own wording, on a new bucket as on a workspace.
TEST(Connect, SetUpRefusesAStoreAnsweringNotImplementedToEveryCondition) {
    TempHome home;
    FaultyKeychain keychain;
    for (const bool workspace : {false, true}) {
        SCOPED_TRACE(workspace ? "a workspace" : "a new bucket");
        const std::string bucket = test::create_test_bucket();
        if (workspace) {
            AppState first;
            ASSERT_EQ(to_reply(setup_bucket(first, keychain, setup_params(bucket, "pw"))),
                      util::Json(nullptr));
        }
        test::FaultProxy proxy;
        // Each conditional header, including the copy-source form, gets a 501 on every request.
        for (const char* condition : {"if-none-match", "if-match", "x-amz-copy-source-if-match"}) {
            proxy.add(test::FaultRule::s3_error(501, "NotImplemented",
                                                "A header you provided implies functionality "
                                                "that is not implemented")
                          .carrying(condition)
                          .forever());
        }
        AppState state;
        // Both a new bucket and one already set up end with the create-only text.
        EXPECT_EQ(
            to_reply(setup_bucket(state, keychain, setup_params(bucket, "pw", proxy.endpoint())))
                .error(),
            std::string("S3 operation failed: ") + store::kIgnoresCreateOnlyText);
        EXPECT_EQ(state.slot(), nullptr);
    }
}

// A line break in a field would become a request header of its own: no field with a control
// character is used, nor an endpoint with spaces around it, and nothing reaches the endpoint.
TEST(Connect, ControlCharactersInAConnectionFieldAreRefusedBeforeAnyRequest) {
    TempHome home;
    FaultyKeychain keychain;
    AppState state;
    test::FaultProxy proxy;
    const std::pair<const char*, const char*> fields[] = {
        {"endpoint", "endpoint"},     {"bucket", "bucket name"}, {"access_key", "access key"},
        {"secret_key", "secret key"}, {"region", "region"},
    };
    for (const auto& [field, label] : fields) {
        // A CR LF header injection, a low control byte and DEL are each tried in every field.
        for (const std::string& bad :
             {std::string("x\r\nX-Injected: 1"), std::string("\x01"), std::string("\x7f")}) {
            const std::string text =
                std::string("Invalid ") + label + ": contains control character";
            // read_setup_params accepts the bad value, so the refusal must come from setup_bucket
            // itself.
            util::Json setup = setup_json(proxy.endpoint(), "b", "pw");
            setup[field] = bad;
            auto params = read_setup_params(setup);
            ASSERT_TRUE(params) << params.error();
            EXPECT_EQ(to_reply(setup_bucket(state, keychain, std::move(*params))).error(), text);

            TestConnectionParams probe = probe_params(proxy.endpoint(), "b");
            (field == std::string("endpoint")     ? probe.endpoint
             : field == std::string("bucket")     ? probe.bucket
             : field == std::string("access_key") ? probe.access_key
             : field == std::string("secret_key") ? probe.secret_key
                                                  : probe.region) = bad;
            EXPECT_EQ(to_reply(test_connection(probe)).error(), text);
        }
    }
    // A pasted endpoint that brought spaces along (a no-break space too) gets a text of its own.
    const std::string spaced =
        "The endpoint URL has spaces before or after it. Remove them and try again.";
    // Leading, trailing, and a leading no-break space: all three get the spaces text.
    for (const std::string& endpoint :
         {" " + proxy.endpoint(), proxy.endpoint() + " ", "\u00a0" + proxy.endpoint()}) {
        util::Json setup = setup_json(endpoint, "b", "pw");
        auto params = read_setup_params(setup);
        ASSERT_TRUE(params) << params.error();
        EXPECT_EQ(to_reply(setup_bucket(state, keychain, std::move(*params))).error(), spaced)
            << endpoint;
        EXPECT_EQ(to_reply(test_connection(probe_params(endpoint, "b"))).error(), spaced)
            << endpoint;
    }
    // Zero proxy requests proves that every refusal came before any network traffic.
    EXPECT_EQ(proxy.request_count(), 0u);
    EXPECT_EQ(state.slot(), nullptr);
    EXPECT_EQ(keychain.writes, 0);
}

TEST(Connect, FailedSaveStillLeavesTheWorkspaceConnected) {
    TempHome home;
    const std::string bucket = test::create_test_bucket();
    FaultyKeychain keychain;
    AppState state;
    // A file where the .varnholt folder belongs makes saving config.json fail.
    write_file(home.dir() / ".varnholt", "a file where the folder belongs");
    auto params = setup_params(bucket, "pw");
    params.config.default_lock_type = "indefinite";
    params.config.workspace_dir = "/srv/work";
    // The reply is an IO error, yet the connection is held with the requested workspace_dir and
    // indefinite locks.
    auto reply = to_reply(setup_bucket(state, keychain, params));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().rfind("IO error: ", 0), 0u) << reply.error();
    ASSERT_NE(state.slot(), nullptr);
    EXPECT_EQ(state.slot()->workspace_dir(), "/srv/work");
    EXPECT_TRUE(state.slot()->default_lock_indefinite());
    // After the failed save, the passphrase is not stored either.
    EXPECT_EQ(keychain.get(bucket), "");

    // The passphrase entry cannot be written: config.json is saved, the connection stays.
    std::filesystem::remove(home.dir() / ".varnholt");
    // Only the bucket's account is refused, so the secret-key write can still succeed.
    keychain.fail_writes_to = bucket;
    // An empty workspace_dir is saved as "" but resolves to the default folder under HOME.
    params.config.workspace_dir = "";
    EXPECT_EQ(to_reply(setup_bucket(state, keychain, params)).error(),
              "Keychain error: write refused");
    EXPECT_EQ(state.slot()->workspace_dir(), home.dir() / ".varnholt");
    EXPECT_NE(read_file(home.config_file()).find("\"workspace_dir\": \"\""), std::string::npos);
    EXPECT_EQ(keychain.get(bucket), "");
}

TEST(Connect, ParamsReaders) {
    util::Json json = setup_json("http://e", "b", "pw");
    json.erase("passphrase");
    EXPECT_EQ(read_setup_params(json).error(), "missing field `passphrase`");
    json = setup_json("http://e", "b", "pw");
    json["workspace_dir"] = nullptr;
    // A negative TTL is read as given. Only a non-integer such as 1.5 makes reading fail.
    json["default_ttl_hours"] = -3;
    auto params = read_setup_params(json);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->config.default_ttl_hours, -3);
    EXPECT_FALSE(params->config.workspace_dir);
    json["default_ttl_hours"] = 1.5;
    EXPECT_FALSE(read_setup_params(json));
    // The probe parameters require region too.
    EXPECT_EQ(read_test_connection_params(
                  {{"endpoint", "e"}, {"bucket", "b"}, {"access_key", "a"}, {"secret_key", "s"}})
                  .error(),
              "missing field `region`");
}

} // namespace
} // namespace varnholt::session
