#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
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

constexpr util::UtcTime kBase{1714557600, 0}; // 2024-05-01T10:00:00Z

util::UtcTime plus(util::UtcTime t, std::int64_t seconds, std::int64_t nanos = 0) {
    return *util::add_nanos(*util::add_seconds(t, seconds), nanos);
}

// One client of a bucket with a clock the test sets, retry pauses recorded, not slept, and its
// requests going through a proxy that can answer in moto's place.
struct Client {
    std::string bucket;
    test::FaultProxy proxy;
    std::vector<std::chrono::milliseconds> pauses;
    store::S3Client client;
    store::WorkspaceKey key{};
    store::ManifestCache cache;
    runtime::FifoMutex commit;
    std::string name = "Ann";
    util::Clock clock;
    util::UtcTime now = kBase;

    explicit Client(std::string b) : bucket(std::move(b)), client(settings()) {
        clock = [this] { return now; };
    }
    store::S3Settings settings() {
        store::S3Settings s{proxy.endpoint(),  bucket, test::kTestAccessKey, test::kTestSecretKey,
                            test::kTestRegion, {}};
        s.timing.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        return s;
    }
    store::WorkspaceHandle ws() { return {client, key, cache, commit, name, clock}; }

    std::string path() const { return "/" + bucket + "/" + store::kManifestLockKey; }
    void put_lock(const std::string& body) const {
        ASSERT_EQ(test::raw_s3_request("PUT", path(), body), 200);
    }
    // The stored lock body, or nullopt when there is none.
    std::optional<std::string> stored_lock() const {
        std::string body;
        const long status = test::raw_s3_request("GET", path(), "", &body);
        if (status == 404) {
            return std::nullopt;
        }
        EXPECT_EQ(status, 200);
        return body;
    }
    bool manifest_stored() const {
        return test::raw_s3_request("HEAD", "/" + bucket + "/" + store::kManifestKey, "") == 200;
    }
};

std::string other_lock(util::UtcTime at, const std::string& token = "other-token") {
    return store::manifest_lock_body(at, "Bob", token);
}

// A fresh lock of Bob's followed by `extra` more members, each of some 25 bytes.
std::string padded_lock(int extra) {
    std::string body = other_lock(kBase);
    body.pop_back();
    for (int i = 0; i < extra; ++i) {
        body += ",\"pad" + std::to_string(i) + "\":\"xxxxxxxxxxxxxxx\"";
    }
    return body + "}";
}

} // namespace

TEST(ManifestLock, BodyAndTokenFormat) {
    EXPECT_EQ(store::manifest_lock_body(kBase, "Ann \"A\"", "t"),
              R"({"locked_at":"2024-05-01T10:00:00+00:00","locked_by":"Ann \"A\"","token":"t"})");
    EXPECT_EQ(store::manifest_lock_body(plus(kBase, 0, 1'500'000), "Ann", "t"),
              R"({"locked_at":"2024-05-01T10:00:00.001500+00:00","locked_by":"Ann","token":"t"})");
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = store::new_lock_token();
    EXPECT_TRUE(std::regex_match(a, uuid4)) << a;
    EXPECT_NE(a, store::new_lock_token());
}

TEST(ManifestLock, FreshAcquireWritesOurBodyAndReleaseRemovesIt) {
    Client c(test::create_test_bucket());
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(kBase, "Ann", *token));
    store::release_manifest_lock(c.ws(), *token);
    EXPECT_EQ(c.stored_lock(), std::nullopt);
}

TEST(ManifestLock, AgeOfAnExistingLockDecides) {
    struct Case {
        const char* what;
        std::string body;
        util::UtcTime now;
        bool held;
    };
    const std::vector<Case> cases = {
        {"29 s old", other_lock(kBase), plus(kBase, 29), true},
        {"exactly 30 s old", other_lock(kBase), plus(kBase, 30), true},
        {"30 s + 1 ns old", other_lock(kBase), plus(kBase, 30, 1), false},
        {"in the future", other_lock(kBase), plus(kBase, -3600), true},
        {"an hour old", other_lock(kBase), plus(kBase, 3600), false},
        {"offset time, 29 s old", R"({"locked_at":"2024-05-01T12:00:00+02:00","token":"x"})",
         plus(kBase, 29), true},
        {"offset time, 31 s old", R"({"locked_at":"2024-05-01T12:00:00+02:00","token":"x"})",
         plus(kBase, 31), false},
        {"empty body", "", kBase, false},
        {"not JSON", "locked!", kBase, false},
        {"not an object", R"(["2024-05-01T10:00:00+00:00"])", kBase, false},
        {"no locked_at", R"({"token":"x"})", kBase, false},
        {"locked_at not a string", R"({"locked_at":1714557600})", kBase, false},
        {"locked_at not a time", R"({"locked_at":"yesterday"})", kBase, false},
        {"locked_at without offset", R"({"locked_at":"2024-05-01T10:00:00"})", kBase, false},
        // Padded by a bucket writer: not read past its limits, so not held, and quickly judged.
        {"2 MB of members", padded_lock(80'000), kBase, false},
        {"65 members", padded_lock(64), kBase, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(test::create_test_bucket());
        c.put_lock(k.body);
        c.now = k.now;
        auto token = store::acquire_manifest_lock(c.ws());
        if (k.held) {
            ASSERT_FALSE(token.has_value());
            EXPECT_EQ(token.error().display(),
                      "Another user is updating the workspace. Please try again in a moment.");
            EXPECT_EQ(c.stored_lock(), k.body);
        } else {
            ASSERT_TRUE(token.has_value()) << token.error().display();
            EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(k.now, "Ann", *token));
        }
    }
}

// Each write of the lock carries the time of that write, not of the first attempt: a slow
// acquisition must not hand other clients a lock that already looks stale.
TEST(ManifestLock, TakeoverIsStampedWithTheTimeOfItsOwnWrite) {
    Client c(test::create_test_bucket());
    c.put_lock(other_lock(kBase));
    util::UtcTime last{};
    c.clock = [&] {
        c.now = plus(c.now, 40); // every look at the clock finds it 40 s later
        last = c.now;
        return c.now;
    };
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(last, "Ann", *token));
}

TEST(ManifestLock, RetriedCreateIsStampedWithTheTimeOfItsOwnAttempt) {
    Client c(test::create_test_bucket());
    c.proxy.add(test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT"));
    util::UtcTime last{};
    c.clock = [&] {
        c.now = plus(c.now, 40);
        last = c.now;
        return c.now;
    };
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(last, "Ann", *token));
    EXPECT_EQ(c.proxy.request_count(), 2U); // the failed attempt and the one that landed
}

TEST(ManifestLock, ReadBackAfterTakeover) {
    Client c(test::create_test_bucket());
    const std::string theirs = other_lock(kBase, "their-token");

    c.put_lock(theirs);
    auto grabbed = store::verify_manifest_lock(c.ws(), "our-token");
    ASSERT_FALSE(grabbed.has_value());
    EXPECT_EQ(grabbed.error().display(),
              "Another user grabbed the workspace at the same moment. Please try again.");
    EXPECT_EQ(c.stored_lock(), theirs); // their lock stays
    EXPECT_TRUE(store::verify_manifest_lock(c.ws(), "their-token").has_value());

    for (const char* not_ours : {R"({"token":7})", R"({"locked_at":"x"})", R"("our-token")"}) {
        c.put_lock(not_ours);
        auto r = store::verify_manifest_lock(c.ws(), "our-token");
        ASSERT_FALSE(r.has_value()) << not_ours;
        EXPECT_EQ(r.error().display(), store::kManifestLockGrabbedText) << not_ours;
    }

    c.put_lock("{not json");
    auto malformed = store::verify_manifest_lock(c.ws(), "our-token");
    ASSERT_FALSE(malformed.has_value());
    EXPECT_TRUE(malformed.error().display().starts_with("manifest lock body malformed: "))
        << malformed.error().display();

    ASSERT_EQ(test::raw_s3_request("DELETE", c.path(), ""), 204);
    c.pauses.clear();
    auto vanished = store::verify_manifest_lock(c.ws(), "our-token");
    ASSERT_FALSE(vanished.has_value());
    EXPECT_EQ(vanished.error().display(), "manifest lock vanished after write — retrying");
    EXPECT_EQ(c.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                std::chrono::milliseconds(100)}));
}

TEST(ManifestLock, ReleaseDeletesOnlyOurOwnToken) {
    Client c(test::create_test_bucket());
    for (const std::string& not_ours : {other_lock(kBase, "their-token"), std::string("{broken"),
                                        std::string(R"({"token":1})")}) {
        c.put_lock(not_ours);
        store::release_manifest_lock(c.ws(), "our-token");
        EXPECT_EQ(c.stored_lock(), not_ours);
    }
    c.put_lock(other_lock(kBase, "our-token"));
    store::release_manifest_lock(c.ws(), "our-token");
    EXPECT_EQ(c.stored_lock(), std::nullopt);
    store::release_manifest_lock(c.ws(), "our-token"); // nothing there: nothing happens
}

TEST(ManifestTransaction, ChangesAndReleases) {
    Client c(test::create_test_bucket());
    auto count = store::with_manifest_transaction(
        c.ws(), [](Manifest& m) -> std::expected<std::size_t, AppError> {
            m.files["a"].name = "a.txt";
            return m.files.size();
        });
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 1U);
    EXPECT_EQ(c.stored_lock(), std::nullopt);
    auto stored = store::fetch_manifest(c.ws());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->files.at("a").name, "a.txt");
}

TEST(ManifestTransaction, NothingToSaveSucceedsWithoutWriting) {
    Client c(test::create_test_bucket());
    bool changed = false;
    auto r = store::run_manifest_transaction(
        c.ws(), [&](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
            changed = true;
            m.files["a"].name = "a.txt"; // dropped with the copy
            return store::ManifestChange::NothingToSave;
        });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(changed);
    EXPECT_FALSE(c.manifest_stored());
    EXPECT_EQ(c.stored_lock(), std::nullopt);
}

TEST(ManifestTransaction, ReleasesWhenFetchingOrChangingFails) {
    Client c(test::create_test_bucket());
    bool changed = false;
    auto refuse = [&](Manifest&) -> std::expected<void, AppError> {
        changed = true;
        return std::unexpected(AppError::other("File not found: x"));
    };
    auto refused = store::with_manifest_transaction(c.ws(), refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "File not found: x");
    EXPECT_TRUE(changed);
    EXPECT_FALSE(c.manifest_stored()); // a refused change saves nothing
    EXPECT_EQ(c.stored_lock(), std::nullopt);

    EXPECT_THROW(
        (void)store::with_manifest_transaction(
            c.ws(),
            [](Manifest&) -> std::expected<void, AppError> { throw std::runtime_error("boom"); }),
        std::runtime_error);
    EXPECT_EQ(c.stored_lock(), std::nullopt);

    // A manifest sealed under another key cannot be fetched: no change runs, the lock goes.
    Client other(c.bucket);
    other.key.fill(9);
    ASSERT_TRUE(store::save_manifest(other.ws(), Manifest{}).has_value());
    changed = false;
    auto undecryptable = store::with_manifest_transaction(c.ws(), refuse);
    ASSERT_FALSE(undecryptable.has_value());
    EXPECT_EQ(undecryptable.error().kind(), AppError::Kind::ManifestDecryptionFailed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(c.stored_lock(), std::nullopt);
}

TEST(ManifestTransaction, RefusedAcquisitionRunsNothingAndFreesTheCommitMutex) {
    Client c(test::create_test_bucket());
    const std::string theirs = other_lock(kBase);
    c.put_lock(theirs);
    bool changed = false;
    auto r =
        store::with_manifest_transaction(c.ws(), [&](Manifest&) -> std::expected<void, AppError> {
            changed = true;
            return {};
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), store::kManifestLockHeldText);
    EXPECT_FALSE(changed);
    EXPECT_EQ(c.stored_lock(), theirs);
    EXPECT_FALSE(c.manifest_stored());
    ASSERT_TRUE(c.commit.try_lock());
    c.commit.unlock();
}

// A lock released between our refused create-only write and the judging read may be claimed by
// another client at that very moment: it is contended for again create-only, never overwritten.
TEST(ManifestLock, LockThatVanishedWhileJudgedIsClaimedCreateOnly) {
    Client c(test::create_test_bucket());
    c.proxy.add(test::FaultRule::s3_error(412, "PreconditionFailed",
                                          "At least one of the "
                                          "pre-conditions you specified did not hold")
                    .only("PUT"));
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(kBase, "Ann", *token));
    std::vector<std::string> puts;
    for (const test::SeenRequest& r : c.proxy.requests()) {
        if (r.method == "PUT") {
            auto it = r.headers.find("if-none-match");
            puts.push_back(it == r.headers.end() ? "plain" : it->second);
        }
    }
    EXPECT_EQ(puts, (std::vector<std::string>{"*", "*"}));

    // Taken and released again before every look: busy, and nothing of ours is written.
    Client busy(test::create_test_bucket());
    busy.proxy.add(test::FaultRule::s3_error(412, "PreconditionFailed", "x").only("PUT").forever());
    auto refused = store::acquire_manifest_lock(busy.ws());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), store::kManifestLockHeldText);
    EXPECT_EQ(busy.stored_lock(), std::nullopt);
}

// A create-only write that fails for another reason, with no lock object there, takes over.
TEST(ManifestLock, OtherCreateFailureWithNoObjectTakesOver) {
    Client c(test::create_test_bucket());
    c.proxy.add(
        test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").times(3));
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(kBase, "Ann", *token));
}
