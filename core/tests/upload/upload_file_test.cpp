// The single-file upload against moto, with the fault proxy where requests must be counted.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "store/layout.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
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

// A blob under the minted id is reused only when it opens to this very content; a stale blob
// (say, one a check-in rewrote) is replaced, so the entry never points at other bytes.
TEST(UploadFile, ExistingBlobReusedOnlyWhenItHoldsTheContent) {
    ScratchDir dir;
    const std::string bucket = create_test_bucket();
    auto direct = connect_to(moto_endpoint(), bucket);
    const std::string good = "the real content";
    ASSERT_TRUE(store::put_object(direct->client(), store::blob_object_key(first_id(good)),
                                  *store::encrypt_blob(good, direct->key()), false));
    const std::string other = "content whose blob slot holds something else";
    ASSERT_TRUE(store::put_object(direct->client(), store::blob_object_key(first_id(other)),
                                  *store::encrypt_blob("older bytes", direct->key()), false));

    FaultProxy proxy;
    auto c = connect_to(proxy.endpoint(), bucket);
    auto reused = upload_file(*c, dir.write("good.txt", good), "");
    ASSERT_TRUE(reused.has_value()) << reused.error().display();
    EXPECT_EQ(count_requests(proxy, "PUT", "/files/"), 0u);

    auto replaced = upload_file(*c, dir.write("other.txt", other), "");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
    EXPECT_EQ(count_requests(proxy, "PUT", "/files/"), 1u);
    EXPECT_EQ(stored_content(*c, *replaced), other);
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

} // namespace
} // namespace varnholt::test
