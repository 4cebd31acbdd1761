/*
 * Tests saving, loading and updating the configuration against a temporary home (TempHome) and a
 * keychain double (FaultyKeychain) whose reads and writes can be made to fail and whose writes are
 * counted. save_config writes the file under a temporary name and renames it into place, keeping
 * the secret key only in the keychain. The loaders take the secret from an older file member or
 * from the keychain. save_config_update and update_config validate an update, rewrite the file
 * and, when a connection is live, patch it. Errors are compared exactly or by prefix, so changing
 * message wording breaks these tests.
 */
#include "session/config.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "session/config_test_support.h"
#include "session/state.h"
#include "util/time.h"

namespace varnholt::session {
namespace {

using test::FaultyKeychain;
using test::read_file;
using test::sample_config;
using test::TempHome;
using test::write_file;

// Exact text save_config must write for sample_config(): two-space indent, a fixed member order,
// no secret_key, non-ASCII kept as UTF-8, escaped quotes, a null workspace_dir and no trailing
// newline.
constexpr const char* kSampleFile = R"({
  "endpoint": "https://s3.eu-central-1.example.net",
  "bucket": "team-files",
  "access_key": "AKIAEXAMPLE",
  "region": "eu-central-1",
  "display_name": "Zoë \"Z\" Åström",
  "default_lock_type": "timed",
  "default_ttl_hours": 2,
  "workspace_dir": null
})";

TEST(ConfigFile, SaveWritesExactTextOwnerOnlyAndSecretInKeychain) {
    TempHome home;
    FaultyKeychain keychain;
    // lstat reports a symlink as itself rather than its target; the mask keeps the permission,
    // setuid, setgid and sticky bits, and a missing path gives 0.
    const auto mode_of = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // While the keychain is written the new file already exists: for its owner only.
    const std::filesystem::path temp = home.config_file().parent_path() / ".config.json.tmp";
    unsigned temp_mode = 0;
    // on_write runs in the middle of the keychain write, so temp_mode captures the temporary
    // file's mode at that moment; it must already exist then, already at 0600.
    keychain.on_write = [&] { temp_mode = mode_of(temp); };
    ASSERT_TRUE(save_config(sample_config(), keychain));
    EXPECT_EQ(temp_mode, 0600u);

    EXPECT_EQ(read_file(home.config_file()), kSampleFile);
    EXPECT_EQ(mode_of(home.config_file()), 0600u);
    // The directory holding the config is created for its owner only.
    EXPECT_EQ(mode_of(home.config_file().parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(home.config_file().parent_path() / ".config.json.tmp"));
    EXPECT_EQ(keychain.get(kSecretKeyAccount), sample_config().secret_key);

    // The reply carries all nine members, the secret key from the keychain.
    auto reply = to_reply(load_saved_config(keychain));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(
        util::json_compact(*reply),
        R"({"endpoint":"https://s3.eu-central-1.example.net","bucket":"team-files",)"
        R"("access_key":"AKIAEXAMPLE","secret_key":"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",)"
        R"("region":"eu-central-1","display_name":"Zoë \"Z\" Åström",)"
        R"("default_lock_type":"timed","default_ttl_hours":2,"workspace_dir":null})");
    // With a saved file and no live connection, get_current_config must give the same reply as
    // load_saved_config.
    EXPECT_EQ(to_reply(get_current_config(keychain)), reply);

    // Absent and empty workspace directories stay apart.
    SavedConfig with_dir = sample_config();
    // An empty string is distinct from an absent value: it is written as "" and loads back as
    // optional(""), not nullopt.
    with_dir.workspace_dir = "";
    ASSERT_TRUE(save_config(with_dir, keychain));
    EXPECT_NE(read_file(home.config_file()).find("\"workspace_dir\": \"\"\n}"), std::string::npos);
    auto loaded = load_config(keychain);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->workspace_dir, std::optional<std::string>(""));
}

TEST(ConfigFile, NoFileMeansNoConfiguration) {
    TempHome home;
    FaultyKeychain keychain;
    EXPECT_EQ(to_reply(load_saved_config(keychain)), util::Json(nullptr));
    EXPECT_EQ(to_reply(get_current_config(keychain)), util::Json(nullptr));
    // Both fields here would fail validation, yet the error is the missing file, so the file check
    // comes first.
    auto update = save_config_update(keychain, {.display_name = "", .default_ttl_hours = 0});
    EXPECT_EQ(update.error(), "No saved config found. Connect to a bucket first.");
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

TEST(ConfigFile, ReaderTable) {
    const std::string fields = R"("endpoint":"e","bucket":"b","access_key":"a","region":"r",)"
                               R"("display_name":"d","default_lock_type":"timed")";
    struct Case {
        std::string text;
        // The prefix is checked with rfind(prefix, 0) == 0, that is, the message must start with
        // it.
        std::string error_prefix; // empty: the load succeeds
    };
    // Leading and trailing whitespace, unknown members and a null workspace_dir load; the
    // 9223372036854775808 case is one above the largest int64. A 0xff byte, never valid in UTF-8,
    // gives an IO error, not a serialization error.
    const Case cases[] = {
        {"{" + fields + R"(,"default_ttl_hours":3})", ""},
        {"\r\n\t {" + fields + R"(,"default_ttl_hours":3,"extra":[1,{}]} )" + "\n", ""},
        {"{" + fields + R"(,"default_ttl_hours":3,"workspace_dir":null})", ""},
        {"  \n ", "Serialization error: "},
        {"{" + fields + R"(,"default_ttl_hours":)", "Serialization error: "},
        {"{" + fields + R"(,"default_ttl_hours":3} x)", "Serialization error: "},
        {"{" + fields + R"(,"default_ttl_hours":3,"bucket":"c"})",
         "Serialization error: duplicate field `bucket`"},
        {R"({"endpoint":"e","bucket":"b","access_key":"a","display_name":"d",)"
         R"("default_lock_type":"t","default_ttl_hours":3})",
         "Serialization error: missing field `region`"},
        {"{" + fields + R"(,"default_ttl_hours":1.5})", "Serialization error: invalid type"},
        {"{" + fields + R"(,"default_ttl_hours":9223372036854775808})", "Serialization error: "},
        {"{" + fields + R"(,"default_ttl_hours":"3"})", "Serialization error: invalid type"},
        {"{" + fields + R"(,"default_ttl_hours":3,"workspace_dir":7})",
         "Serialization error: invalid type"},
        {"[]", "Serialization error: invalid type"},
        {"{" + fields + R"(,"default_ttl_hours":3,"display_name":"é)" + std::string("\xff") +
             R"("})",
         "IO error: "},
    };
    for (const auto& c : cases) {
        TempHome home;
        FaultyKeychain keychain;
        // Pre-seeding the keychain lets the accepted cases, none of which has a secret_key member,
        // take the secret from it.
        ASSERT_TRUE(keychain.write("varnholt", kSecretKeyAccount, "from-keychain"));
        write_file(home.config_file(), c.text);
        auto loaded = load_config(keychain);
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(loaded) << c.text << " -> " << loaded.error().display();
            ASSERT_TRUE(loaded->has_value());
            EXPECT_EQ((*loaded)->default_ttl_hours, 3);
            EXPECT_EQ((*loaded)->secret_key, "from-keychain");
            // An absent workspace_dir and a null one both load as nullopt.
            EXPECT_FALSE((*loaded)->workspace_dir.has_value());
        } else {
            ASSERT_FALSE(loaded) << c.text;
            EXPECT_EQ(loaded.error().display().rfind(c.error_prefix, 0), 0u)
                << c.text << " -> " << loaded.error().display();
        }
    }
}

TEST(ConfigFile, SecretKeyComesFromOlderFileOrKeychain) {
    TempHome home;
    FaultyKeychain keychain;
    write_file(home.config_file(),
               R"({"endpoint":"e","bucket":"b","access_key":"a","secret_key":"old-file-secret",)"
               R"("region":"r","display_name":"d","default_lock_type":"timed",)"
               R"("default_ttl_hours":2,"workspace_dir":"/w"})");
    auto loaded = load_config(keychain);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->secret_key, "old-file-secret");
    // A secret in the file is used as is, and loading writes nothing to the keychain.
    EXPECT_EQ(keychain.writes, 0);

    // The next save moves the key into the keychain; the rewritten file has eight members.
    ASSERT_TRUE(save_config(**loaded, keychain));
    EXPECT_EQ(keychain.get(kSecretKeyAccount), "old-file-secret");
    auto rewritten = util::parse_json_strict(read_file(home.config_file()));
    ASSERT_TRUE(rewritten);
    // Eight is the nine reply members minus secret_key.
    EXPECT_EQ(rewritten->size(), 8u);
    EXPECT_FALSE(rewritten->contains("secret_key"));

    // Without the key in the file, a keychain that fails or lacks the entry fails the load.
    keychain.fail_reads = true;
    EXPECT_EQ(to_reply(load_saved_config(keychain)).error(), "Keychain error: keyring is locked");
    TempHome other;
    FaultyKeychain empty;
    write_file(other.config_file(), read_file(home.config_file()));
    // The other home holds the same eight-member file but an empty keychain, so the missing secret
    // is reported as a missing field.
    EXPECT_EQ(to_reply(load_saved_config(empty)).error(),
              "Serialization error: missing field `secret_key`");
}

TEST(ConfigFile, FailedSaveKeepsFileAndKeychainTogether) {
    TempHome home;
    FaultyKeychain keychain;
    SavedConfig first = sample_config();
    ASSERT_TRUE(save_config(first, keychain));
    const std::string before = read_file(home.config_file());
    SavedConfig second = sample_config();
    second.bucket = "other-bucket";
    second.secret_key = "second-secret";
    const auto dir = home.config_file().parent_path();

    // Keychain refuses: nothing else changes, no temporary file stays.
    keychain.fail_writes = true;
    auto refused = save_config(second, keychain);
    ASSERT_FALSE(refused);
    // A refused keychain write is reported before anything else is touched, so the file text stays
    // the same as before.
    EXPECT_EQ(refused.error().display(), "Keychain error: write refused");
    EXPECT_EQ(read_file(home.config_file()), before);
    EXPECT_FALSE(std::filesystem::exists(dir / ".config.json.tmp"));
    keychain.fail_writes = false;

    // The temporary file cannot be written (the file size limit stops it, root or not): the
    // keychain is not touched and no temporary file stays.
    {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG ("File too large") instead
        // of killing the process; a limit of 1 byte stops any real config text.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        rlimit tiny = limit;
        tiny.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int writes = keychain.writes;
        auto unwritable = save_config(second, keychain);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, handler);
        ASSERT_FALSE(unwritable);
        EXPECT_EQ(unwritable.error().display(), "IO error: File too large");
        EXPECT_EQ(keychain.writes, writes);
        EXPECT_EQ(read_file(home.config_file()), before);
        // The directory holds only config.json, so the partly written temporary file was removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    }

    // The rename fails (a folder with content stands at config.json): the previous secret key is
    // put back, so the old file and the keychain still describe the same bucket.
    std::filesystem::rename(home.config_file(), dir / "saved.json");
    write_file(home.config_file() / "blocker", "x");
    auto not_renamed = save_config(second, keychain);
    ASSERT_FALSE(not_renamed);
    EXPECT_EQ(not_renamed.error().display().rfind("IO error: ", 0), 0u);
    // The keychain was written with second-secret before the rename; the failure puts first's key
    // back.
    EXPECT_EQ(keychain.get(kSecretKeyAccount), first.secret_key);
}

// Whatever stands at .config.json.tmp (a link planted there, a folder, another save in flight)
// is neither written through nor removed; the save goes through a name of its own, 0600 from the
// start.
TEST(ConfigFile, TakenTemporaryNameIsNeitherFollowedNorRemoved) {
    TempHome home;
    FaultyKeychain keychain;
    ASSERT_TRUE(save_config(sample_config(), keychain));
    const auto dir = home.config_file().parent_path();
    const auto victim = dir.parent_path() / "victim";
    write_file(victim, "precious");
    // A symlink at the usual temporary name points outside the config directory, at a file that
    // must stay untouched.
    std::filesystem::create_symlink(victim, dir / ".config.json.tmp");
    SavedConfig second = sample_config();
    second.bucket = "other-bucket";
    ASSERT_TRUE(save_config(second, keychain));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".config.json.tmp"));
    EXPECT_NE(read_file(home.config_file()).find("other-bucket"), std::string::npos);
    // Exactly two entries, config.json and the untouched symlink, so the save's own temporary file
    // did not stay.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
    struct stat st {};
    ASSERT_EQ(::stat(home.config_file().c_str(), &st), 0);
    // stat here reads config.json, which the rename replaced with a regular file created at 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigFile, UpdateValidatesInOrderAndSaves) {
    TempHome home;
    FaultyKeychain keychain;
    ASSERT_TRUE(save_config(sample_config(), keychain));
    std::string fifty, fifty_one;
    for (int i = 0; i < 50; ++i) {
        // Each "é" is two UTF-8 bytes, so fifty is 100 bytes yet accepted: the limit counts
        // characters, and fifty_one (51) is refused.
        fifty += "é";
    }
    fifty_one = fifty + "é";

    struct Case {
        ConfigUpdate update;
        std::string error; // empty: accepted
    };
    // U+3000 is trimmed like a space, leaving an empty name. In the third case both fields are bad
    // and the name error wins, so names are checked before the TTL. 1 and 168 are the inclusive
    // TTL bounds, and an empty update is accepted.
    const Case cases[] = {
        {{.display_name = " \t\u3000"}, "Display name cannot be empty."},
        {{.display_name = fifty_one}, "Display name is too long (max 50 characters)."},
        {{.display_name = "", .default_ttl_hours = 500}, "Display name cannot be empty."},
        {{.default_ttl_hours = 0}, "Lock TTL must be between 1 and 168 hours."},
        {{.default_ttl_hours = -5}, "Lock TTL must be between 1 and 168 hours."},
        {{.default_ttl_hours = 169}, "Lock TTL must be between 1 and 168 hours."},
        {{.default_ttl_hours = std::numeric_limits<std::int64_t>::max()},
         "Lock TTL must be between 1 and 168 hours."},
        {{.display_name = fifty, .default_ttl_hours = 1}, ""},
        {{.default_ttl_hours = 168}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // before is re-read each round because accepted cases rewrite the file.
        const std::string before = read_file(home.config_file());
        auto result = save_config_update(keychain, c.update);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            // A refused update leaves the file byte for byte as it was.
            EXPECT_EQ(read_file(home.config_file()), before);
        }
    }

    auto applied = save_config_update(
        keychain,
        {.display_name = "  Bob  ", .default_lock_type = "Indefinite", .workspace_dir = ""});
    ASSERT_TRUE(applied);
    // The returned and saved name is trimmed of the surrounding spaces.
    EXPECT_EQ(applied->display_name, "Bob");
    auto saved = load_config(keychain);
    ASSERT_TRUE(saved && saved->has_value());
    EXPECT_EQ((*saved)->display_name, "Bob");
    EXPECT_EQ((*saved)->default_lock_type, "Indefinite");
    // 168 comes from the earlier accepted {.default_ttl_hours = 168}; the later empty update and
    // this one left the TTL alone.
    EXPECT_EQ((*saved)->default_ttl_hours, 168);
    EXPECT_EQ((*saved)->workspace_dir, std::optional<std::string>(""));
    // Updates keep the secret key from the keychain unchanged.
    EXPECT_EQ((*saved)->secret_key, sample_config().secret_key);
}

TEST(ConfigFile, UpdatePatchesTheLiveConnection) {
    TempHome home;
    FaultyKeychain keychain;
    ASSERT_TRUE(save_config(sample_config(), keychain));
    AppState state;

    // Not connected: only the file changes.
    EXPECT_EQ(to_reply(update_config(state, keychain, {.display_name = "Ann"})),
              util::Json(nullptr));

    store::WorkspaceKey key{};
    // The connection starts with "Ann", "/elsewhere", 2 and false, so every later check shows a
    // field the update changed.
    state.slot() = new_connection(store::build_s3_client("http://127.0.0.1:1", "b", "a", "s", "r"),
                                  std::move(key), "Ann", "/elsewhere", 2, false);
    auto reply = to_reply(update_config(state, keychain,
                                        {.display_name = " Zoë ",
                                         .default_lock_type = "indefinite",
                                         .default_ttl_hours = 24,
                                         .workspace_dir = ""}));
    ASSERT_TRUE(reply) << reply.error();
    const Connection& c = *state.slot();
    EXPECT_EQ(c.display_name(), "Zoë");
    // Lowercase "indefinite" sets the indefinite default; capitalised "Indefinite" below clears
    // it, so only the lowercase spelling counts.
    EXPECT_TRUE(c.default_lock_indefinite());
    EXPECT_EQ(c.default_lock_hours(), 24);
    // An empty workspace_dir resolves to .varnholt under the home directory on the connection,
    // while the file keeps "".
    EXPECT_EQ(c.workspace_dir(), home.dir() / ".varnholt");

    ASSERT_TRUE(to_reply(update_config(
        state, keychain, {.default_lock_type = "Indefinite", .workspace_dir = "/w"})));
    EXPECT_FALSE(c.default_lock_indefinite());
    EXPECT_EQ(c.workspace_dir(), "/w");
    // The name was not part of this update, so the connection keeps "Zoë".
    EXPECT_EQ(c.display_name(), "Zoë");

    // A refused update leaves the connection as it was.
    EXPECT_FALSE(
        to_reply(update_config(state, keychain, {.display_name = "Max", .default_ttl_hours = 0})));
    // A TTL of 0 fails validation, so "Max" is not applied either.
    EXPECT_EQ(c.display_name(), "Zoë");
}

TEST(ConfigFile, PassphraseEntries) {
    TempHome home;
    FaultyKeychain keychain;
    EXPECT_EQ(to_reply(load_saved_passphrase(keychain, "team-files")), util::Json(nullptr));
    ASSERT_TRUE(keychain.write("varnholt", "team-files", "correct horse"));
    EXPECT_EQ(to_reply(load_saved_passphrase(keychain, "team-files")), util::Json("correct horse"));
    // The account name is looked up exactly; a leading space finds no entry.
    EXPECT_EQ(to_reply(load_saved_passphrase(keychain, " team-files")), util::Json(nullptr));
    // The secret key's entry is never handed out as a passphrase.
    ASSERT_TRUE(save_config(sample_config(), keychain));
    // kSecretKeyAccount now exists in the keychain after save_config, yet it is refused like a
    // missing entry.
    EXPECT_EQ(to_reply(load_saved_passphrase(keychain, kSecretKeyAccount)), util::Json(nullptr));
    keychain.fail_reads = true;
    // A failed keychain read is an error, not a null reply.
    EXPECT_EQ(to_reply(load_saved_passphrase(keychain, "team-files")).error(),
              "Keychain error: keyring is locked");
}

} // namespace
} // namespace varnholt::session
