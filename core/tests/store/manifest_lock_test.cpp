#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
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
    return store::run_manifest_transaction(std::forward<Args>(args)...).result();
}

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
    EXPECT_EQ((*stored)->files.at("a").name, "a.txt");
}

TEST(ManifestTransaction, NothingToSaveSucceedsWithoutWriting) {
    Client c(test::create_test_bucket());
    bool changed = false;
    auto r = transact(c.ws(), [&](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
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

// A create-only write that fails for another reason, with no lock object there, is made again
// create-only: whoever creates it meanwhile keeps it.
TEST(ManifestLock, OtherCreateFailureWithNoObjectIsContendedForAgain) {
    Client c(test::create_test_bucket());
    c.proxy.add(
        test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").only("PUT").times(3));
    auto token = store::acquire_manifest_lock(c.ws());
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(c.stored_lock(), store::manifest_lock_body(kBase, "Ann", *token));
    for (const test::SeenRequest& r : c.proxy.requests()) {
        if (r.method == "PUT") {
            EXPECT_TRUE(r.headers.contains("if-none-match")) << "a plain write of the lock";
        }
    }

    Client failing(test::create_test_bucket());
    failing.proxy.add(test::FaultRule::s3_error(503, "SlowDown", "Slow").only("PUT").forever());
    auto refused = store::acquire_manifest_lock(failing.ws());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), AppError::Kind::S3) << refused.error().display();
}

// A lock nobody could read may be a live one: a failed read takes nothing over, whatever the lock
// holds, and the acquisition fails with the storage error.
TEST(ManifestLock, FailedReadOfTheLockTakesNothingOver) {
    struct Case {
        const char* what;
        util::UtcTime locked_at; // of Bob's lock in the bucket
        std::vector<test::FaultRule> rules;
    };
    const auto failing = [](const char* method) {
        return test::FaultRule::s3_error(500, "InternalError", "We encountered an internal error")
            .only(method)
            .forever();
    };
    const std::vector<Case> cases = {
        {"judging read fails, live lock", kBase, {failing("GET")}},
        {"judging read fails, stale lock", plus(kBase, -3600), {failing("GET")}},
        {"create and existence test fail, live lock", kBase, {failing("PUT"), failing("HEAD")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(test::create_test_bucket());
        const std::string theirs = other_lock(k.locked_at);
        c.put_lock(theirs);
        for (const test::FaultRule& r : k.rules) {
            c.proxy.add(r);
        }
        auto token = store::acquire_manifest_lock(c.ws());
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(token.error().kind(), AppError::Kind::S3) << token.error().display();
        EXPECT_EQ(c.stored_lock(), theirs);
    }
}

// Two clients that judge one stale lock at the same moment: only the first takeover lands, the
// other finds the lock no longer the one it judged and leaves it alone.
TEST(ManifestLock, TakeoverLandsOnlyOnTheLockJudged) {
    Client c(test::create_test_bucket());
    c.put_lock(other_lock(plus(kBase, -3600)));
    c.proxy.add(test::FaultRule::pass().only("PUT")); // the create-only write, refused
    c.proxy.add(test::FaultRule::hold().only("PUT")); // the takeover
    auto taking =
        std::async(std::launch::async, [&] { return store::acquire_manifest_lock(c.ws()); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c.proxy.held().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(c.proxy.held().size(), 1U);
    const std::string carol = store::manifest_lock_body(kBase, "Carol", "carol-token");
    c.put_lock(carol); // Carol's takeover landed first
    c.proxy.release();
    auto token = taking.get();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().display(), store::kManifestLockGrabbedText);
    EXPECT_EQ(c.stored_lock(), carol);
}

namespace {

store::FileEntry entry_by(const std::string& who) {
    store::FileEntry e;
    e.name = who + ".txt";
    e.checksum_sha256 = std::string(64, 'a');
    e.uploaded_by = who;
    e.uploaded_at = kBase;
    return e;
}

std::function<std::expected<store::ManifestChange, AppError>(Manifest&)>
adding(const std::string& id) {
    return [id](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
        m.files.insert_or_assign(id, entry_by(id));
        return store::ManifestChange::Save;
    };
}

std::vector<std::string> ids_of(const Manifest& m) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m.files) {
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The manifest PUTs a proxy passed on: the condition each carried and the store's answer.
std::vector<std::pair<std::string, int>> manifest_saves(const test::FaultProxy& proxy) {
    std::vector<std::pair<std::string, int>> saves;
    for (const test::SeenRequest& r : proxy.requests()) {
        if (r.method == "PUT" && r.target.ends_with(store::kManifestKey)) {
            saves.emplace_back(r.headers.contains("if-match") ? "If-Match"
                               : r.headers.contains("if-none-match")
                                   ? "If-None-Match: " + r.headers.at("if-none-match")
                                   : "none",
                               r.upstream_status);
        }
    }
    return saves;
}

bool wait_until_held(const test::FaultProxy& proxy) {
    for (int i = 0; i < 1000 && proxy.held().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !proxy.held().empty();
}

} // namespace

// A save held in the network past the lease while another client takes the lock over and
// commits: the store refuses the late save, and its client commits again over what is there.
TEST(ManifestTransaction, ASaveThatLandsLateUndoesNoOtherCommit) {
    Client ann(test::create_test_bucket());
    Client bob(ann.bucket);
    bob.name = "Bob";
    ASSERT_TRUE(transact(ann.ws(), adding("seed")));

    ann.proxy.add(test::FaultRule::hold().only("PUT").at(store::kManifestKey));
    auto late = std::async(std::launch::async, [&] { return transact(ann.ws(), adding("ann")); });
    ASSERT_TRUE(wait_until_held(ann.proxy));
    bob.now = plus(kBase, 31); // Ann's lock, written at kBase, is stale for Bob
    auto bobs = transact(bob.ws(), adding("bob"));
    ASSERT_TRUE(bobs.has_value()) << bobs.error().display();
    ann.proxy.release();
    auto anns = late.get();
    ASSERT_TRUE(anns.has_value()) << anns.error().display();

    auto stored = store::fetch_manifest(bob.ws());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ids_of(**stored), (std::vector<std::string>{"ann", "bob", "seed"}));
    EXPECT_EQ(manifest_saves(ann.proxy),
              (std::vector<std::pair<std::string, int>>{
                  {"If-None-Match: *", 200}, {"If-Match", 412}, {"If-Match", 200}}));
    EXPECT_EQ(ann.stored_lock(), std::nullopt);
}

// Another save between this transaction's fetch and its save (a late one, past the lock): the
// change is made again on the manifest fetched afresh; when that keeps happening, the
// transaction gives up busy after 3 saves with nothing of its change stored.
TEST(ManifestTransaction, AnOvertakenSaveIsMadeAgainOnTheFreshManifest) {
    struct Case {
        const char* name;
        bool seeded; // a manifest is stored before: If-Match, else If-None-Match "*"
        int overtaken;
    };
    for (const Case& c : {Case{"new manifest, once", false, 1}, Case{"stored, once", true, 1},
                          Case{"stored, every time", true, 3}}) {
        SCOPED_TRACE(c.name);
        Client ann(test::create_test_bucket());
        Client bob(ann.bucket);
        if (c.seeded) {
            ASSERT_TRUE(transact(bob.ws(), adding("seed")));
        }
        std::vector<std::string> expected =
            c.seeded ? std::vector<std::string>{"seed"} : std::vector<std::string>{};
        int runs = 0;
        auto r =
            transact(ann.ws(), [&](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
                if (++runs <= c.overtaken) {
                    const std::string theirs = "bob-" + std::to_string(runs);
                    Manifest current = **store::fetch_manifest(bob.ws());
                    current.files.emplace(theirs, entry_by(theirs));
                    EXPECT_TRUE(store::save_manifest(bob.ws(), current));
                    expected.push_back(theirs);
                }
                m.files.insert_or_assign("ann", entry_by("ann"));
                return store::ManifestChange::Save;
            });
        auto stored = store::fetch_manifest(bob.ws());
        ASSERT_TRUE(stored.has_value());
        if (c.overtaken < 3) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(runs, c.overtaken + 1);
            expected.push_back("ann");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), store::kManifestLockHeldText);
            EXPECT_EQ(runs, 3);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids_of(**stored), expected);
        EXPECT_EQ(ann.stored_lock(), std::nullopt);
    }
}

// A save stored although its answer was lost: the next attempt is refused, and the manifest
// fetched afresh is the one this change stored, so the change is done, made once.
TEST(ManifestTransaction, ASaveStoredWithItsAnswerLostIsNotMadeTwice) {
    Client ann(test::create_test_bucket());
    ann.proxy.add(test::FaultRule::lose_answer().only("PUT").at(store::kManifestKey));
    int runs = 0;
    auto r = transact(ann.ws(), [&](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
        ++runs;
        m.files.emplace("ann-" + std::to_string(runs), entry_by("ann"));
        return store::ManifestChange::Save;
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(runs, 1);
    auto stored = store::fetch_manifest(ann.ws());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ids_of(**stored), (std::vector<std::string>{"ann-1"}));
    const auto saves = manifest_saves(ann.proxy);
    ASSERT_GE(saves.size(), 2U);
    EXPECT_EQ(saves.front().second, 200);
    EXPECT_EQ(saves.back().second, 412);
}

// Past the margin a holder's lease may have lapsed for other clients: it gives up and writes
// nothing. Nobody else held the workspace, so the answer is the store's slowness, not busy.
TEST(ManifestTransaction, NoSaveStartsOnceTheLeaseMarginHasPassed) {
    Client ann(test::create_test_bucket());
    store::WorkspaceHandle ws = ann.ws();
    ws.timing.save_margin = std::chrono::milliseconds(50);
    auto r = store::run_manifest_transaction(
        ws, [&](Manifest& m) -> std::expected<store::ManifestChange, AppError> {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m.files.emplace("ann", entry_by("ann"));
            return store::ManifestChange::Save;
        });
    ASSERT_EQ(r.kind, store::TransactionOutcome::Kind::Failed);
    EXPECT_NE(r.error->display().find("Connection timed out"), std::string::npos)
        << r.error->display();
    EXPECT_FALSE(ann.manifest_stored());
    EXPECT_TRUE(manifest_saves(ann.proxy).empty());
    EXPECT_EQ(ann.stored_lock(), std::nullopt);
}

// A change that waited its turn behind the connection's own commits longer than the whole busy
// wait still waits out a teammate's hold on the workspace: only the attempts and pauses count.
TEST(ManifestTransaction, ATurnBehindTheConnectionsOwnCommitsIsNoPartOfTheBusyWait) {
    Client ann(test::create_test_bucket());
    ann.put_lock(other_lock(kBase)); // Bob's, live
    store::WorkspaceHandle ws = ann.ws();
    ws.timing.busy_wait.budget = std::chrono::milliseconds(1'000);
    ws.timing.busy_wait.sleep = [&](std::chrono::milliseconds) {
        test::raw_s3_request("DELETE", ann.path(), ""); // Bob's commit ends meanwhile
    };
    ann.commit.lock(); // another command of Ann's connection commits
    auto waiting = std::async(std::launch::async, [&] {
        return transact(ws, adding("ann"), store::BusyWorkspace::Wait);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    ann.commit.unlock();
    auto r = waiting.get();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(ann.manifest_stored());
}

// The lock is taken over between the release's read and its delete: where the store honours
// If-Match on DELETE (moto does) the new holder keeps it; where it does not implement it, the
// release deletes as it read, as before.
TEST(ManifestLock, ReleaseDeletesOnlyTheLockItRead) {
    struct Case {
        const char* name;
        bool implemented;
    };
    for (const Case& c : {Case{"honoured", true}, Case{"not implemented", false}}) {
        SCOPED_TRACE(c.name);
        Client ann(test::create_test_bucket());
        auto token = store::acquire_manifest_lock(ann.ws());
        ASSERT_TRUE(token.has_value());
        if (c.implemented) {
            ann.proxy.add(test::FaultRule::hold().only("DELETE"));
        } else {
            ann.proxy.add(test::FaultRule::s3_error(501, "NotImplemented", "If-Match")
                              .only("DELETE")
                              .carrying("If-Match")
                              .forever());
        }
        std::thread release([&] { store::release_manifest_lock(ann.ws(), *token); });
        if (c.implemented) {
            ASSERT_TRUE(wait_until_held(ann.proxy));
            ann.put_lock(other_lock(kBase)); // Bob took it over meanwhile
            ann.proxy.release();
        }
        release.join();
        std::vector<std::pair<bool, int>> deletes; // If-Match carried, answer
        for (const test::SeenRequest& r : ann.proxy.requests()) {
            if (r.method == "DELETE") {
                deletes.emplace_back(r.headers.contains("if-match"), r.upstream_status);
            }
        }
        if (c.implemented) {
            EXPECT_EQ(ann.stored_lock(), other_lock(kBase));
            EXPECT_EQ(deletes, (std::vector<std::pair<bool, int>>{{true, 412}}));
        } else {
            EXPECT_EQ(ann.stored_lock(), std::nullopt);
            // Not implemented is final: no second try, the plain delete at once.
            EXPECT_EQ(deletes, (std::vector<std::pair<bool, int>>{{true, 0}, {false, 204}}));
        }
    }
}

// A store that does not implement conditions on writes and deletes: each kind of condition is
// sent once on a connection, never retried and never paused for, and then left out for good;
// every transaction still commits.
TEST(ManifestTransaction, AConditionTheStoreDoesNotImplementIsSentOnceThenLeftOut) {
    Client ann(test::create_test_bucket());
    const std::pair<const char*, const char*> refused[] = {
        {"PUT", "If-None-Match"}, {"PUT", "If-Match"}, {"DELETE", "If-Match"}};
    for (const auto& [method, header] : refused) {
        ann.proxy.add(test::FaultRule::s3_error(501, "NotImplemented",
                                                "A header you provided implies functionality "
                                                "that is not implemented")
                          .only(method)
                          .carrying(header)
                          .forever());
    }
    for (const char* id : {"one", "two", "three"}) {
        auto r = transact(ann.ws(), adding(id));
        ASSERT_TRUE(r.has_value()) << id << ": " << r.error().display();
    }
    std::vector<std::string> conditional;
    for (const test::SeenRequest& r : ann.proxy.requests()) {
        const std::string key = r.target.substr(r.target.rfind('/') + 1);
        if (r.headers.contains("if-match")) {
            conditional.push_back(r.method + " If-Match " + key);
        } else if (r.method != "GET" && r.headers.contains("if-none-match")) {
            conditional.push_back(r.method + " If-None-Match " + key);
        }
    }
    EXPECT_EQ(conditional, (std::vector<std::string>{"PUT If-None-Match manifest.lock",
                                                     "DELETE If-Match manifest.lock",
                                                     "PUT If-Match manifest.enc"}));
    EXPECT_EQ(ann.pauses, std::vector<std::chrono::milliseconds>{});
    auto stored = store::fetch_manifest(ann.ws());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(ids_of(**stored), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(ann.stored_lock(), std::nullopt);
}

// Lock writes that reach the store but whose answers never come back: the transaction gives up
// once its acquisition limit and wait have passed, with the time-out, not the busy text (nobody
// else holds the workspace) and not after every round's attempts in full.
TEST(ManifestTransaction, UnansweredLockWritesEndWithinTheWait) {
    Client ann(test::create_test_bucket());
    ann.proxy.add(test::FaultRule::hold()
                      .answer_lost_after(std::chrono::milliseconds(200))
                      .only("PUT")
                      .at(store::kManifestLockKey)
                      .forever());
    store::WorkspaceHandle ws = ann.ws();
    ws.timing.acquire_limit = std::chrono::milliseconds(1'000);
    ws.timing.busy_wait.budget = std::chrono::milliseconds(1'500);
    const auto started = std::chrono::steady_clock::now();
    auto r = store::run_manifest_transaction(ws, adding("ann"), store::BusyWorkspace::Wait);
    const auto took = std::chrono::steady_clock::now() - started;
    ann.proxy.release();
    ASSERT_EQ(r.kind, store::TransactionOutcome::Kind::Failed);
    EXPECT_NE(r.error->display().find("Connection timed out"), std::string::npos)
        << r.error->display();
    // Far below what three rounds of attempts would take, far above a loaded machine's jitter.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(ann.manifest_stored());
}

// Every save answered 503 with nobody else connected: the transaction fails with the store's
// text; the busy text would send the user to wait for a teammate who is not there.
TEST(ManifestTransaction, SavesTheStoreKeepsRefusingAnswerItsText) {
    Client ann(test::create_test_bucket());
    ann.proxy.add(test::FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.")
                      .only("PUT")
                      .at(store::kManifestKey)
                      .forever());
    auto r = store::run_manifest_transaction(ann.ws(), adding("ann"), store::BusyWorkspace::Wait);
    ASSERT_EQ(r.kind, store::TransactionOutcome::Kind::Failed);
    EXPECT_NE(r.error->display().find("HTTP 503"), std::string::npos) << r.error->display();
    EXPECT_FALSE(ann.manifest_stored());
    EXPECT_EQ(ann.stored_lock(), std::nullopt);
}
