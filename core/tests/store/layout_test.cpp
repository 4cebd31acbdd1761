// The bucket layout is the format every member's client shares: the keys are pinned as written.
#include <gtest/gtest.h>

#include "store/layout.h"

using namespace varnholt::store;

// Each fixed key sits under .varnholt/. The per-file builders join a fixed directory and the id,
// adding .lock for locks, .jsonl for history and nothing for blobs. The starts_with checks tie the
// builders to the exported prefixes.
TEST(Layout, KeysAreTheSharedOnes) {
    EXPECT_STREQ(kManifestKey, ".varnholt/manifest.enc");
    EXPECT_STREQ(kManifestLockKey, ".varnholt/manifest.lock");
    EXPECT_STREQ(kSaltKey, ".varnholt/salt");
    EXPECT_STREQ(kPassphraseCheckKey, ".varnholt/passphrase-check");
    EXPECT_STREQ(kProbeKey, ".varnholt/.connection-test");
    EXPECT_EQ(lock_object_key("0123456789ab"), ".varnholt/locks/0123456789ab.lock");
    EXPECT_EQ(history_object_key("0123456789ab"), ".varnholt/lock-history/0123456789ab.jsonl");
    EXPECT_EQ(blob_object_key("0123456789ab"), ".varnholt/files/0123456789ab");
    EXPECT_TRUE(lock_object_key("x").starts_with(kLockPrefix));
    EXPECT_TRUE(blob_object_key("x").starts_with(kBlobPrefix));
}

// lock_key_file_id reverses lock_object_key. The key must begin with the locks prefix at position
// 0 and end in .lock, and only the last .lock is cut, so "a.lock.lock" gives "a.lock". Any other
// directory or suffix gives nullopt.
TEST(Layout, LockKeyFileIdReadsOnlyLockKeys) {
    const struct {
        const char* key;
        std::optional<std::string> id;
    } cases[] = {
        {".varnholt/locks/0123456789ab.lock", "0123456789ab"},
        {".varnholt/locks/a.lock.lock", "a.lock"},
        {".varnholt/locks/a.jsonl", std::nullopt},
        {".varnholt/locks/a", std::nullopt},
        {".varnholt/locks.lock", std::nullopt},
        {".varnholt/lock-history/a.lock", std::nullopt},
        {"x/.varnholt/locks/a.lock", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lock_key_file_id(c.key), c.id) << c.key;
    }
}

// A file id may hold '-' itself: only the last one before "-previous" ends it.
TEST(Layout, KeptBlobFileIdReadsOnlyKeptBlobKeys) {
    // The id is what comes before the last '-' ahead of -previous. An empty id, a missing token or
    // a key outside staging gives nullopt.
    EXPECT_EQ(kept_blob_key(staging_object_key("ab", "0f1e2d3c")),
              ".varnholt/staging/ab-0f1e2d3c-previous");
    const struct {
        const char* key;
        std::optional<std::string> id;
    } cases[] = {
        {".varnholt/staging/ab-0f1e2d3c-previous", "ab"},
        {".varnholt/staging/a-b-0f1e2d3c-previous", "a-b"},
        {".varnholt/staging/ab-0f1e2d3c", std::nullopt},
        {".varnholt/staging/ab-previous", std::nullopt},
        {".varnholt/staging/-0f1e2d3c-previous", std::nullopt},
        {".varnholt/staging/-previous", std::nullopt},
        {".varnholt/files/ab-0f1e2d3c-previous", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kept_blob_file_id(c.key), c.id) << c.key;
    }
}
