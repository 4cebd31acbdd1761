// Run by keychain_secret_service.sh inside a private session bus with gnome-keyring; skipped
// otherwise. VARNHOLT_SECRET_SERVICE says which state the keyring is in.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/keychain_secret.h"
#include "session/config.h"
#include "session/config_test_support.h"

namespace varnholt::platform {
namespace {

using session::load_config;
using session::load_saved_passphrase;
using session::save_config;

std::string keyring_mode() {
    const char* mode = std::getenv("VARNHOLT_SECRET_SERVICE");
    return mode != nullptr ? mode : "";
}

// A failed keychain write fails the save before config.json is written, with the keychain's text.
void expect_writes_fail_with(session::Keychain& keychain, const std::string& text) {
    auto write = keychain.write("varnholt", "team-files", "new");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), text);
    test::TempHome home;
    auto saved = save_config(test::sample_config(), keychain);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "Keychain error: " + text);
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

TEST(KeychainSecretService, UnlockedKeyringStoresAndReadsEntries) {
    if (keyring_mode() != "unlocked") {
        GTEST_SKIP() << "runs under keychain_secret_service.sh";
    }
    auto keychain = make_secret_service_keychain();
    auto missing = keychain->read("varnholt", "never-written");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(keychain->write("varnholt", "team-files", "first"));
    ASSERT_TRUE(keychain->write("varnholt", "team-files", "pässphrase \"2\""));
    ASSERT_TRUE(keychain->write("varnholt", "other-bucket", "other"));
    EXPECT_EQ(session::to_reply(load_saved_passphrase(*keychain, "team-files")),
              util::Json("pässphrase \"2\""));
    EXPECT_EQ(session::to_reply(load_saved_passphrase(*keychain, "other-bucket")),
              util::Json("other"));

    test::TempHome home;
    ASSERT_TRUE(save_config(test::sample_config(), *keychain));
    auto loaded = load_config(*keychain);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->secret_key, test::sample_config().secret_key);
    EXPECT_EQ(session::to_reply(load_saved_passphrase(*keychain, "team-files")),
              util::Json("pässphrase \"2\""));
}

TEST(KeychainSecretService, LockedKeyringFailsWithTheServiceReason) {
    if (keyring_mode() != "locked") {
        GTEST_SKIP() << "runs under keychain_secret_service.sh";
    }
    auto keychain = make_secret_service_keychain();
    // The entry written while unlocked is there but cannot be opened: an error, not "no entry".
    auto read = keychain->read("varnholt", "team-files");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kKeyringLockedText);
    EXPECT_EQ(session::to_reply(load_saved_passphrase(*keychain, "team-files")).error(),
              std::string("Keychain error: ") + kKeyringLockedText);
    expect_writes_fail_with(*keychain, kKeyringLockedText);
}

// No Secret Service to ask: no session bus at all, or a bus on which nothing provides one.
TEST(KeychainSecretService, WithoutAKeyringServiceEveryCallSaysSo) {
    if (keyring_mode() != "no-bus" && keyring_mode() != "no-service") {
        GTEST_SKIP() << "runs under keychain_secret_service.sh";
    }
    auto keychain = make_secret_service_keychain();
    auto read = keychain->read("varnholt", "team-files");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kNoKeyringServiceText);
    expect_writes_fail_with(*keychain, kNoKeyringServiceText);
}

// A keyring service started on demand in a session that never made a login keyring: nothing to
// read, and nowhere to write.
TEST(KeychainSecretService, WithoutADefaultKeyringWritesSaySo) {
    if (keyring_mode() != "no-default") {
        GTEST_SKIP() << "runs under keychain_secret_service.sh";
    }
    auto keychain = make_secret_service_keychain();
    auto read = keychain->read("varnholt", "team-files");
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->has_value());
    expect_writes_fail_with(*keychain, kNoDefaultKeyringText);
}

} // namespace
} // namespace varnholt::platform
