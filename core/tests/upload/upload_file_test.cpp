// The single-file upload against moto, with the fault proxy where requests must be counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include "store/key_data.h"
#include "store/layout.h"
#include "store/manifest_lock.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
#include "upload/batch.h"
#include "upload/upload_file.h"
#include "upload/upload_support.h"

namespace varnholt::test {
namespace {

using upload::upload_file;

std::size_t count_requests(const FaultProxy& proxy, const std::string& method,
                           const std::string& key_part) {
    const auto seen = proxy.requests();
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const auto& r) {
        return r.method == method && r.target.find(key_part) != std::string::npos;
    }));
}

std::string stored_content(const session::Connection& c, const std::string& id) {
    auto sealed = store::get_object(c.client(), store::blob_object_key(id), kAnyBody);
    EXPECT_TRUE(sealed.has_value());
    auto plain = store::decrypt_blob(sealed.value_or(""), c.key());
    EXPECT_TRUE(plain.has_value());
    return plain.value_or("<unreadable>");
}

TEST(UploadFile, StoresSealedBlobAndEntry) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    for (const std::string& content : {std::string("hello, workspace"), std::string()}) {
        const std::string path = dir.write(content.empty() ? "empty.bin" : "hello.txt", content);
        auto id = upload_file(*c, path, "docs");
        ASSERT_TRUE(id.has_value()) << id.error().display();
        EXPECT_EQ(*id, first_id(content));
        const store::FileEntry e = stored_manifest(*c).files.at(*id);
        EXPECT_EQ(e.name, std::filesystem::path(path).filename().string());
        EXPECT_EQ(e.folder, "docs");
        EXPECT_EQ(e.size, content.size());
        EXPECT_EQ(e.checksum_sha256, store::sha256_hex(content));
        EXPECT_EQ(e.uploaded_by, "Ann");
        EXPECT_EQ(e.version, 1u);
        EXPECT_EQ(stored_content(*c, *id), content);
    }
}

// Content already anywhere in the workspace: its id, and not one write or lock request.
TEST(UploadFile, DuplicateInAnotherFolderTouchesNothing) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto direct = connect_to(moto_endpoint(), bucket);
    auto first = upload_file(*direct, dir.write("a/report.pdf", "same bytes"), "");
    ASSERT_TRUE(first.has_value()) << first.error().display();

    FaultProxy proxy;
    auto c = connect_to(proxy.endpoint(), bucket);
    auto again = upload_file(*c, dir.write("b/other-name.pdf", "same bytes"), "elsewhere");
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(count_requests(proxy, "PUT", ""), 0u);
    for (const auto& r : proxy.requests()) {
        EXPECT_EQ(r.target.find("manifest.lock"), std::string::npos) << r.method << " " << r.target;
    }
    EXPECT_EQ(stored_manifest(*c).files.size(), 1u);
}

TEST(UploadFile, RefusalsAndTheirTexts) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket());
    ASSERT_TRUE(upload_file(*c, dir.write("taken.txt", "one"), "").has_value());
    ASSERT_TRUE(upload_file(*c, dir.write("x/taken.txt", "two"), "docs").has_value());

    const std::string too_big = (dir.path() / "big.bin").string();
    ASSERT_EQ(::truncate(dir.write("big.bin", "").c_str(), 104'857'601), 0);

    struct Case {
        std::string path;
        std::string folder;
        std::string text;
    };
    const Case cases[] = {
        {dir.write("y/taken.txt", "three"), "",
         "A file named 'taken.txt' already exists in the root folder. Rename it before uploading."},
        {dir.write("z/taken.txt", "four"), "docs",
         "A file named 'taken.txt' already exists in docs. Rename it before uploading."},
        {(dir.path() / "missing.txt").string(), "", "IO error: No such file or directory"},
        {dir.mkdir("a-directory"), "", "IO error: Is a directory"},
        {too_big, "", "File exceeds maximum size of 100 MB"},
        {dir.write("..x", "dots"), "", "Invalid file name: directory traversal"},
        {dir.write("a\\b", "slash"), "", "Invalid file name: contains path separator or null byte"},
        {dir.write(" ", "blank"), "", "Invalid file name: empty"},
        {dir.write("line\nfeed.txt", "lf"), "", "Invalid file name: contains control character"},
        {dir.write("rub\x7fout", "del"), "", "Invalid file name: contains control character"},
        {dir.write("fine.txt", "fine"), "a\x1b[31mred",
         "Invalid folder name: contains control character"},
    };
    for (const Case& k : cases) {
        auto r = upload_file(*c, k.path, k.folder);
        ASSERT_FALSE(r.has_value()) << k.path;
        EXPECT_EQ(r.error().display(), k.text);
    }
    EXPECT_EQ(stored_manifest(*c).files.size(), 2u);

    // Another folder, or another letter case, is another name.
    EXPECT_TRUE(upload_file(*c, dir.write("w/taken.txt", "five"), "other").has_value());
    EXPECT_TRUE(upload_file(*c, dir.write("v/Taken.txt", "six"), "").has_value());
}

// A workspace with first.txt and the key data the test key belongs to (an all-zero salt and a
// marker sealed under the key); the connection that made it, straight to moto.
std::unique_ptr<session::Connection> workspace_with_key_data(const std::string& bucket,
                                                             const ScratchDir& dir) {
    auto seeded = connect_to(moto_endpoint(), bucket);
    EXPECT_TRUE(upload_file(*seeded, dir.write("first.txt", "first"), ""));
    const store::S3Client direct = make_client(moto_endpoint(), bucket);
    EXPECT_TRUE(store::put_object(direct, store::kSaltKey, std::string(16, '\0'), false));
    auto marker = store::encrypt_with_key(std::string(store::kPassphraseMarker), test_key());
    EXPECT_TRUE(marker);
    EXPECT_TRUE(store::put_object(direct, store::kPassphraseCheckKey, marker.value_or(""), false));
    return seeded;
}

// The key data turns out to be another workspace's as the commit checks it (the salt gone, and
// another one there by the time this member puts hers back): an upload or a batch is refused
// with the key-data text, which says nothing was written, and the blobs it wrote are gone again.
TEST(UploadFile, ACommitRefusedForKeyDataLeavesNoBlobBehind) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto seeded = workspace_with_key_data(bucket, dir);
    const store::WorkspaceSalt salt{};
    const store::S3Client direct = make_client(moto_endpoint(), bucket);

    FaultProxy proxy;
    proxy.add(FaultRule::status_only(404).only("HEAD").at(store::kSaltKey).forever());
    proxy.add(FaultRule::s3_error(412, "PreconditionFailed",
                                  "At least one of the pre-conditions you specified did not hold")
                  .only("PUT")
                  .at(store::kSaltKey)
                  .forever());
    proxy.add(FaultRule::reply(200, std::string(salt.size(), 'x'))
                  .only("GET")
                  .at(store::kSaltKey)
                  .forever());
    auto c = connect_to(proxy.endpoint(), bucket);
    c->set_key_data(store::ProvedKeyData(salt, {}));
    const auto refused = upload_file(*c, dir.write("second.txt", "second"), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), store::kKeyDataGoneText);
    EXPECT_FALSE(*store::head_object(direct, store::blob_object_key(first_id("second"))));
    // A batch's commit likewise.
    const auto batch = upload::upload_batch(
        *c, {dir.write("third.txt", "third"), dir.write("fourth.txt", "fourth")}, "", nullptr);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().display(), store::kKeyDataGoneText);
    for (const char* content : {"third", "fourth"}) {
        EXPECT_FALSE(*store::head_object(direct, store::blob_object_key(first_id(content))));
    }
    EXPECT_EQ(stored_manifest(*seeded).files.size(), 1u);
}

// Key data recorded when the key was proved: a batch's commit compares it with one HEAD of the
// salt and one of the marker, and reads neither (nothing changed), however many files it records.
TEST(UploadFile, ABatchCommitAsksForKeyDataOnce) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto seeded = workspace_with_key_data(bucket, dir);
    const store::WorkspaceSalt salt{};
    const store::S3Client direct = make_client(moto_endpoint(), bucket);
    const auto salt_tag = store::head_object_etag(direct, store::kSaltKey);
    const auto marker_tag = store::head_object_etag(direct, store::kPassphraseCheckKey);
    ASSERT_TRUE(salt_tag && *salt_tag && marker_tag && *marker_tag);

    FaultProxy proxy;
    auto c = connect_to(proxy.endpoint(), bucket);
    c->set_key_data(store::ProvedKeyData(salt, {**salt_tag, **marker_tag}));
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir.write("b" + std::to_string(i), "batch " + std::to_string(i)));
    }
    const auto done = upload::upload_batch(*c, paths, "", nullptr);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(stored_manifest(*seeded).files.size(), 6u);
    for (const char* key : {store::kSaltKey, store::kPassphraseCheckKey}) {
        EXPECT_EQ(count_requests(proxy, "HEAD", key), 1u) << key;
        EXPECT_EQ(count_requests(proxy, "GET", key), 0u) << key;
        EXPECT_EQ(count_requests(proxy, "PUT", key), 0u) << key;
    }
}

TEST(UploadFile, SizeAndNameLimits) {
    ScratchDir dir;
    auto c = connect_to(moto_endpoint(), create_test_bucket(), "Ann", large_body_timing());
    // Exactly the cap, as a sparse file: accepted.
    const std::string at_cap = dir.write("at-cap.bin", "");
    ASSERT_EQ(::truncate(at_cap.c_str(), 104'857'600), 0);
    auto big = upload_file(*c, at_cap, "");
    ASSERT_TRUE(big.has_value()) << big.error().display();
    EXPECT_EQ(stored_manifest(*c).files.at(*big).size, 104'857'600u);

    // The longest name the file system allows is also the longest accepted: 255 bytes, here
    // 127 two-byte characters and one more byte.
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\xc3\xa9";
    }
    name += "x";
    ASSERT_EQ(name.size(), 255u);
    auto longest = upload_file(*c, dir.write(name, "long name"), "");
    ASSERT_TRUE(longest.has_value()) << longest.error().display();
    EXPECT_EQ(stored_manifest(*c).files.at(*longest).name, name);
}

// A new id's blob costs one create-only put. Only a key that is taken already is read, and its
// blob is reused only when it opens to this very content; a stale blob (say, one a check-in
// rewrote) is replaced by a plain put, so the entry never points at other bytes.
TEST(UploadFile, BlobPutCreateOnlyAndReadOnlyWhenTaken) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto direct = connect_to(moto_endpoint(), bucket);
    const std::string good = "the real content";
    ASSERT_TRUE(store::put_object(direct->client(), store::blob_object_key(first_id(good)),
                                  *store::encrypt_blob(good, direct->key()), false));
    const std::string other = "content whose blob slot holds something else";
    ASSERT_TRUE(store::put_object(direct->client(), store::blob_object_key(first_id(other)),
                                  *store::encrypt_blob("older bytes", direct->key()), false));

    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> blob_requests; // method, and "*" for a create-only put
    };
    const std::vector<Case> cases = {
        {"free key", "content nobody stored", {"PUT*"}},
        {"same content there", good, {"PUT*", "GET"}},
        {"other content there", other, {"PUT*", "GET", "PUT"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FaultProxy proxy;
        auto c = connect_to(proxy.endpoint(), bucket);
        auto id = upload_file(*c, dir.write(std::string(k.what) + ".txt", k.content), "");
        ASSERT_TRUE(id.has_value()) << id.error().display();
        std::vector<std::string> seen;
        for (const auto& q : proxy.requests()) {
            if (q.target.find("/files/") != std::string::npos) {
                seen.push_back(q.method + (q.headers.contains("if-none-match") ? "*" : ""));
            }
        }
        EXPECT_EQ(seen, k.blob_requests);
        EXPECT_EQ(stored_content(*c, *id), k.content);
    }
}

// The blob is written before the bucket's manifest lock is taken, and the tests are repeated on
// the manifest read under the lock: here the first read sees an empty workspace (a 404), while
// the bucket already holds the same content and, in the second run, the same name.
TEST(UploadFile, BlobBeforeLockAndTestsRepeatedUnderIt) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto bob = connect_to(moto_endpoint(), bucket, "Bob");
    add_entry(*bob, "aaaaaaaaaaaa", entry_for("bobs.txt", "shared content"));
    add_entry(*bob, "bbbbbbbbbbbb", entry_for("clash.txt", "bob's clash"));

    {
        FaultProxy proxy;
        proxy.add(FaultRule::status_only(404).only("GET"));
        auto c = connect_to(proxy.endpoint(), bucket);
        auto r = upload_file(*c, dir.write("mine.txt", "shared content"), "");
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(*r, "aaaaaaaaaaaa");
        std::vector<std::string> order;
        for (const auto& q : proxy.requests()) {
            if (q.method == "PUT") {
                order.push_back(q.target.find("/files/") != std::string::npos ? "blob" : q.target);
            }
        }
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), "blob");
        EXPECT_EQ(count_requests(proxy, "PUT", "manifest.enc"), 0u); // nothing to record
        EXPECT_EQ(count_requests(proxy, "PUT", "manifest.lock"), 1u);
        EXPECT_EQ(count_requests(proxy, "DELETE", "manifest.lock"), 1u);
    }
    {
        FaultProxy proxy;
        proxy.add(FaultRule::status_only(404).only("GET"));
        auto c = connect_to(proxy.endpoint(), bucket);
        auto r = upload_file(*c, dir.write("x/clash.txt", "my clash"), "");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "A file named 'clash.txt' already exists in the root "
                                       "folder. Rename it before uploading.");
        EXPECT_EQ(count_requests(proxy, "DELETE", "manifest.lock"), 1u);
    }
    EXPECT_EQ(stored_manifest(*bob).files.size(), 2u);
}

// Pauses of the busy wait taken for real: the other member's commits happen meanwhile.
store::TransactionTiming sleeping_timing() {
    store::TransactionTiming t;
    t.busy_wait.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return t;
}

// Two members uploading at once, 25 files each: a busy workspace is waited out, so every upload
// succeeds, and every one is in the manifest.
TEST(UploadFile, TwoMembersUploadingAtOnceAllSucceedAndAllAreRecorded) {
    constexpr int kPerMember = 25;
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto ann = connect_to(moto_endpoint(), bucket, "Ann");
    auto bob = connect_to(moto_endpoint(), bucket, "Bob");
    std::vector<std::future<std::expected<std::string, store::AppError>>> runs;
    for (int i = 0; i < kPerMember; ++i) {
        for (session::Connection* c : {ann.get(), bob.get()}) {
            c->set_transaction_timing(sleeping_timing());
            const std::string name = c->display_name() + "-" + std::to_string(i) + ".txt";
            const std::string path = dir.write(name, "content of " + name);
            runs.push_back(
                std::async(std::launch::async, [c, path] { return upload_file(*c, path, ""); }));
        }
    }
    std::set<std::string> ids;
    for (auto& run : runs) {
        auto r = run.get();
        ASSERT_TRUE(r.has_value()) << r.error().display();
        ids.insert(*r);
    }
    const store::Manifest stored = stored_manifest(*ann);
    std::set<std::string> recorded;
    for (const auto& [id, entry] : stored.files) {
        recorded.insert(id);
    }
    EXPECT_EQ(ids.size(), 2U * kPerMember);
    EXPECT_EQ(recorded, ids);
}

// A busy manifest lock is waited out by single and batch uploads alike, and its text comes only
// once the wait is spent.
TEST(UploadFile, SingleAndBatchUploadsWaitOutABusyManifestLock) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto ann = connect_to(moto_endpoint(), bucket, "Ann");
    const auto hold_lock = [&] {
        ASSERT_TRUE(store::put_object(
            ann->client(), store::kManifestLockKey,
            store::manifest_lock_body(util::system_now(), "Bob", "bobs-token"), false));
    };
    const std::function<std::expected<std::size_t, store::AppError>(const std::string&)> uploads[] =
        {
            [&](const std::string& path) -> std::expected<std::size_t, store::AppError> {
                auto r = upload_file(*ann, path, "");
                if (!r) {
                    return std::unexpected(std::move(r.error()));
                }
                return 1;
            },
            [&](const std::string& path) -> std::expected<std::size_t, store::AppError> {
                auto r = upload::upload_batch(*ann, {path}, "", nullptr);
                if (!r) {
                    return std::unexpected(std::move(r.error()));
                }
                return r->size();
            },
        };
    int n = 0;
    for (const auto& upload : uploads) {
        SCOPED_TRACE(n);
        std::vector<std::chrono::milliseconds> pauses;
        store::TransactionTiming timing;
        timing.busy_wait.sleep = [&](std::chrono::milliseconds d) {
            pauses.push_back(d);
            if (pauses.size() == 3) { // Bob's commit ends
                (void)store::delete_object(ann->client(), store::kManifestLockKey);
            }
        };
        ann->set_transaction_timing(timing);
        hold_lock();
        auto waited =
            upload(dir.write("waited-" + std::to_string(n) + ".txt", "w" + std::to_string(n)));
        ASSERT_TRUE(waited.has_value()) << waited.error().display();
        EXPECT_EQ(*waited, 1U);
        EXPECT_EQ(pauses.size(), 3U);

        pauses.clear();
        timing.busy_wait.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
        ann->set_transaction_timing(timing);
        hold_lock();
        const auto started = std::chrono::steady_clock::now();
        auto refused =
            upload(dir.write("refused-" + std::to_string(n) + ".txt", "r" + std::to_string(n)));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), store::kManifestLockHeldText);
        std::chrono::milliseconds total{0};
        for (auto p : pauses) {
            total += p;
        }
        const std::chrono::milliseconds budget = store::manifest_busy_wait().budget;
        // The wait counts its attempts' own time too, which the recorded pauses leave out.
        EXPECT_GE(total + took, budget - std::chrono::milliseconds(2'000));
        EXPECT_LE(total, budget);
        (void)store::delete_object(ann->client(), store::kManifestLockKey);
        ++n;
    }
    EXPECT_EQ(stored_manifest(*ann).files.size(), 2U);
}

} // namespace
} // namespace varnholt::test
