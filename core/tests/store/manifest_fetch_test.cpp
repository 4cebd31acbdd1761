/*
 * Tests manifest fetching, saving and the manifest transaction against moto, through a fault proxy
 * that records each request. fetch_manifest sends If-None-Match when an ETag is cached, and on 304
 * serves the cached manifest. A committed transaction or a decryption failure empties the cache; a
 * failed save or a failed GET leaves it as it was. Each Client holds the S3 client, key, cache and
 * commit mutex that its WorkspaceHandles use, so one Client acts as one member's session, and
 * cached_etag reads the shared cache after each fetch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/fifo_mutex.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "support/fault_proxy.h"
#include "support/moto.h"

using namespace varnholt;
using store::AppError;
using store::Manifest;

namespace {

// The transaction's answer as a command gives it.
template <typename... Args> std::expected<void, AppError> transact(Args&&... args) {
    // Reduces the transaction's outcome to result(), so a test sees only success or the AppError.
    return store::run_manifest_transaction(std::forward<Args>(args)...).result();
}

// One client of a bucket, talking to moto through a proxy that records what is sent.
struct Client {
    std::string bucket;
    test::FaultProxy proxy;
    store::S3Client client;
    store::WorkspaceKey key{};
    store::ManifestCache cache;
    runtime::FifoMutex commit;
    std::string name = "Ann";

    // settings() reads proxy and bucket, which are declared before client and so are already built
    // when client is initialised.
    explicit Client(std::string b, std::uint8_t key_byte = 1)
        : bucket(std::move(b)), client(settings()) {
        key.fill(key_byte);
    }
    store::S3Settings settings() {
        store::S3Settings s{proxy.endpoint(),  bucket, test::kTestAccessKey, test::kTestSecretKey,
                            test::kTestRegion, {}};
        // A no-op sleep means any retry delay costs the tests no time.
        s.timing.sleep = [](std::chrono::milliseconds) {};
        return s;
    }
    store::WorkspaceHandle ws() { return {client, key, cache, commit, name, util::system_clock()}; }

    // The If-None-Match value of the latest manifest GET: nullopt when none was sent.
    std::optional<std::string> last_if_none_match() const {
        std::optional<std::string> value;
        bool found = false;
        // Keeps the header of the last manifest GET only. A later GET without it resets the value
        // to nullopt even if an earlier one sent it.
        for (const test::SeenRequest& r : proxy.requests()) {
            if (r.method == "GET" && r.target.find("manifest.enc") != std::string::npos) {
                found = true;
                auto it = r.headers.find("if-none-match");
                value = it == r.headers.end() ? std::nullopt : std::optional(it->second);
            }
        }
        EXPECT_TRUE(found);
        return value;
    }
    // Stores the manifest sealed under this client's key, straight into the bucket.
    store::Bytes store_sealed(const Manifest& m) {
        auto sealed = store::encrypt_with_key(store::manifest_compact_json(m), key);
        EXPECT_TRUE(sealed.has_value());
        // The object is written with raw_s3_request, not through this client, so this client's
        // cache and ETag do not change.
        EXPECT_EQ(test::raw_s3_request("PUT", "/" + bucket + "/" + store::kManifestKey, *sealed),
                  200);
        return *sealed;
    }
    std::optional<std::string> cached_etag() {
        // The entry is read under the cache's own mutex.
        std::lock_guard lock(cache.mutex());
        auto& e = cache.entry_locked();
        return e ? std::optional(e->etag) : std::nullopt;
    }
    bool manifest_stored() const {
        return test::raw_s3_request("HEAD", "/" + bucket + "/" + store::kManifestKey, "") == 200;
    }
};

Manifest with_file(const std::string& id) {
    Manifest m;
    // Filling the salt with 3 makes it differ from the random salt of a fresh manifest.
    m.salt.fill(3);
    m.files[id].name = id + ".txt";
    return m;
}

} // namespace

TEST(ManifestFetch, NoManifestYetGivesFreshEmptyOnesAndWritesNothing) {
    Client c(test::create_test_bucket());
    auto a = store::fetch_manifest(c.ws());
    auto b = store::fetch_manifest(c.ws());
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_TRUE((*a)->files.empty());
    // Each fetch with nothing stored invents a new random salt, sends no If-None-Match and writes
    // nothing.
    EXPECT_NE((*a)->salt, (*b)->salt);
    EXPECT_EQ(c.last_if_none_match(), std::nullopt);
    EXPECT_FALSE(c.manifest_stored());

    ASSERT_TRUE(store::save_manifest(c.ws(), **a).has_value());
    auto stored = store::fetch_manifest(c.ws());
    ASSERT_TRUE(stored.has_value());
    // After the save, a fetch returns the saved salt instead of inventing one.
    EXPECT_EQ((*stored)->salt, (*a)->salt);
}

TEST(ManifestFetch, ConditionalReadAgainstTheCache) {
    Client c(test::create_test_bucket());
    ASSERT_TRUE(store::save_manifest(c.ws(), with_file("a")).has_value());

    auto first = store::fetch_manifest(c.ws());
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(**first, with_file("a"));
    // With nothing cached, the first fetch is unconditional, and the cached ETag is the quoted
    // form moto sends.
    EXPECT_EQ(c.last_if_none_match(), std::nullopt);
    const std::optional<std::string> etag = c.cached_etag();
    ASSERT_TRUE(etag.has_value());
    ASSERT_TRUE(etag->starts_with('"')) << *etag;

    // A 304 hands out the cached manifest itself, not a copy of it.
    auto second = store::fetch_manifest(c.ws());
    ASSERT_TRUE(second.has_value()) << second.error().display();
    EXPECT_EQ(c.last_if_none_match(), etag);
    // Both results point to the same object, not merely equal values.
    EXPECT_EQ(second->get(), first->get());

    // A change is made on a copy: what the readers hold stays as it was fetched.
    ASSERT_TRUE(transact(c.ws(), [](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
        m.files["b"].name = "b.txt";
        return store::ManifestChange::Save;
    }));
    // first still holds the old manifest, so the transaction changed a copy. The commit emptied
    // the cache, so the next fetch is unconditional and gets both files.
    EXPECT_EQ(**first, with_file("a"));
    EXPECT_EQ(c.cached_etag(), std::nullopt);
    auto after_save = store::fetch_manifest(c.ws());
    ASSERT_TRUE(after_save.has_value());
    EXPECT_EQ(c.last_if_none_match(), std::nullopt);
    Manifest both = with_file("a");
    both.files["b"].name = "b.txt";
    EXPECT_EQ(**after_save, both);
}

TEST(ManifestFetch, AnswerWithoutETagIsCachedAsEmptyAndSentAsEmpty) {
    Client c(test::create_test_bucket());
    const store::Bytes sealed = c.store_sealed(with_file("a"));

    // The proxy answers the GET with the sealed bytes and no ETag header; the fetch succeeds and
    // caches "".
    c.proxy.add(test::FaultRule::reply(200, sealed).only("GET")); // no ETag header
    ASSERT_TRUE(store::fetch_manifest(c.ws()).has_value());
    EXPECT_EQ(c.cached_etag(), "");

    // moto matches nothing against "": the full object again, cached with its real ETag.
    auto again = store::fetch_manifest(c.ws());
    ASSERT_TRUE(again.has_value()) << again.error().display();
    // The empty cached ETag is still sent as If-None-Match rather than being dropped.
    EXPECT_EQ(c.last_if_none_match(), "");
    EXPECT_EQ(**again, with_file("a"));
    ASSERT_TRUE(c.cached_etag().has_value());
    EXPECT_TRUE(c.cached_etag()->starts_with('"'));
}

// A hostile answer's ETag with a bare CR would, sent back as If-None-Match, end that header and
// start one of the endpoint's choosing: such a manifest is served but not cached.
TEST(ManifestFetch, AnETagThatCannotBeSentBackIsNotCached) {
    Client c(test::create_test_bucket());
    c.store_sealed(with_file("a"));
    // The returned ETag holds a CR followed by a header line. The manifest is served but nothing
    // is cached, so the next fetch is unconditional and no request carries the extra header.
    c.proxy.add(test::FaultRule::pass().only("GET").with_header("ETag", "\"e\"\rX-Injected: yes"));
    auto first = store::fetch_manifest(c.ws());
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(**first, with_file("a"));
    EXPECT_FALSE(c.cached_etag().has_value());

    auto again = store::fetch_manifest(c.ws());
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(c.last_if_none_match(), std::nullopt);
    for (const test::SeenRequest& r : c.proxy.requests()) {
        EXPECT_EQ(r.headers.count("x-injected"), 0u) << r.target;
    }
}

TEST(ManifestFetch, NotModifiedWithNothingCached) {
    Client c(test::create_test_bucket());
    // A 304 with an empty cache has nothing to serve and becomes this error, not an empty
    // manifest.
    c.proxy.add(test::FaultRule::status_only(304).only("GET"));
    auto r = store::fetch_manifest(c.ws());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "S3 returned 304 but no cached manifest available");
}

TEST(ManifestFetch, ManifestOfAnotherKeyEmptiesTheCache) {
    Client ann(test::create_test_bucket(), 1);
    ASSERT_TRUE(store::save_manifest(ann.ws(), with_file("a")).has_value());
    ASSERT_TRUE(store::fetch_manifest(ann.ws()).has_value());
    ASSERT_TRUE(ann.cached_etag().has_value());

    Client stranger(ann.bucket, 2);
    ASSERT_TRUE(store::save_manifest(stranger.ws(), with_file("s")).has_value());

    // The first client cannot decrypt the other key's manifest. The cache is emptied, so the next
    // fetch sends no If-None-Match and cannot get a 304 for the old ETag.
    auto r = store::fetch_manifest(ann.ws());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::ManifestDecryptionFailed);
    EXPECT_EQ(r.error().display(),
              "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
              "is corrupted.");
    EXPECT_EQ(ann.cached_etag(), std::nullopt);
    (void)store::fetch_manifest(ann.ws());
    EXPECT_EQ(ann.last_if_none_match(), std::nullopt);

    // Damaged JSON inside a good seal gives the same answer.
    auto sealed = store::encrypt_with_key(R"({"salt":[1],"files":{}})", ann.key);
    ASSERT_EQ(test::raw_s3_request("PUT", "/" + ann.bucket + "/" + store::kManifestKey, *sealed),
              200);
    EXPECT_EQ(store::fetch_manifest(ann.ws()).error().kind(),
              AppError::Kind::ManifestDecryptionFailed);
}

TEST(ManifestFetch, FailedSaveLeavesTheCacheAsItWas) {
    Client c(test::create_test_bucket());
    ASSERT_TRUE(store::save_manifest(c.ws(), with_file("a")).has_value());
    ASSERT_TRUE(store::fetch_manifest(c.ws()).has_value());
    const auto etag = c.cached_etag();

    // forever() makes every later PUT get 403, so a retried save fails as well.
    c.proxy.add(
        test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").forever());
    auto saved = store::save_manifest(c.ws(), with_file("b"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().display(),
              "S3 error: S3 operation failed: HTTP 403 — Access denied. Check that your access key "
              "and secret key are correct.");
    EXPECT_EQ(c.cached_etag(), etag);

    // The ETag survived the failed save, so this fetch is conditional and the unchanged store
    // answers with the cached manifest.
    auto next = store::fetch_manifest(c.ws()); // the store still holds that manifest: 304
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(c.last_if_none_match(), etag);
    EXPECT_EQ(**next, with_file("a"));
}

TEST(ManifestFetch, OtherFailuresKeepTheCache) {
    Client c(test::create_test_bucket());
    ASSERT_TRUE(store::save_manifest(c.ws(), with_file("a")).has_value());
    ASSERT_TRUE(store::fetch_manifest(c.ws()).has_value());
    const auto etag = c.cached_etag();
    // Without forever() only the next GET gets the 403, and the cached ETag survives that failure.
    c.proxy.add(test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("GET"));
    auto r = store::fetch_manifest(c.ws());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("S3 error: S3 operation failed: HTTP 403 — "))
        << r.error().display();
    EXPECT_EQ(c.cached_etag(), etag);
}

// The bucket lock is released also when the save fails, and the save's error is the result.
TEST(ManifestTransaction, FailedSaveStillReleases) {
    Client c(test::create_test_bucket());
    // The first PUT, the lock's create, passes, and every later PUT, the manifest save included,
    // gets 403.
    c.proxy.add(test::FaultRule::pass().only("PUT")); // the lock's create-only write
    c.proxy.add(
        test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").forever());
    auto r =
        store::with_manifest_transaction(c.ws(), [](Manifest& m) -> std::expected<void, AppError> {
            m.files["a"].name = "a";
            return {};
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().display().starts_with("S3 error: S3 operation failed: HTTP 403"));
    // The release is not a PUT, so the 403 rule does not refuse it, and the lock key is gone
    // afterwards.
    EXPECT_EQ(test::raw_s3_request("GET", "/" + c.bucket + "/" + store::kManifestLockKey, ""), 404);
    EXPECT_FALSE(c.manifest_stored());
}
