// Read-only copies against moto: what they write, and everything they leave alone.
#include <gtest/gtest.h>

#include "store/layout.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/readonly_copy.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;

// Bob's check-out gives the file a lock held by someone else. Matching ETags before and after show
// the copy rewrote none of lock, history or manifest.
TEST(ReadonlyCopy, OfAFileAnotherUserHoldsTouchesNoBucketObject) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1", "docs");
    ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
    const std::vector<std::string> keys = {store::lock_object_key(id),
                                           store::history_object_key(id), store::kManifestKey};
    std::vector<std::string> before;
    for (const auto& key : keys) {
        before.push_back(test::etag_of(*ann->conn, key));
    }

    auto path = download_copy_file(*ann->conn, id);
    ASSERT_TRUE(path.has_value()) << path.error().display();
    // The copy is named by file name only under .readonly; the "docs" folder plays no part in the
    // path.
    EXPECT_EQ(*path, (ann->ws() / ".readonly" / "plan.txt").string());
    EXPECT_EQ(test::read_text(*path), "v1");
    // The copy is readable only by its owner, and so is the directory holding it.
    EXPECT_EQ(test::mode_of(*path), 0600u);
    EXPECT_EQ(test::mode_of(ann->ws() / ".readonly"), 0700u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(test::etag_of(*ann->conn, keys[i]), before[i]) << keys[i];
    }
    EXPECT_EQ(test::stored_lock(*ann->conn, id)->locked_by, "Bob");
    // No working copy and no checksum record appear, so the read-only copy is never taken for a
    // check-out.
    EXPECT_FALSE(fs::exists(ann->ws() / "plan.txt"));
    EXPECT_FALSE(read_checksum_record(*ann->conn, id).has_value());

    // A file of the same name in another folder replaces the copy whole.
    const std::string twin = test::seed_file(*ann->conn, "plan.txt", "other", "");
    ASSERT_TRUE(download_copy_file(*ann->conn, twin));
    EXPECT_EQ(test::read_text(*path), "other");
    std::vector<std::string> names;
    // Exactly one entry remains, so replacing the copy leaves no second file beside it.
    for (const auto& e : fs::directory_iterator(ann->ws() / ".readonly")) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"plan.txt"});
}

TEST(ReadonlyCopy, RefusalsChangeNothingLocally) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const fs::path readonly = ann->ws() / ".readonly";

    EXPECT_EQ(download_copy_file(*ann->conn, "0123456789ab").error().display(),
              "File not found: 0123456789ab");
    const std::string dots = test::seed_file(*ann->conn, "..secret", "x");
    // "..secret" gets the traversal text while "../x" gets the separator text, so the separator
    // check answers first for a name that fits both.
    EXPECT_EQ(download_copy_file(*ann->conn, dots).error().display(),
              "Invalid file name: directory traversal");
    const std::string slash = test::seed_file(*ann->conn, "../x", "x");
    EXPECT_EQ(download_copy_file(*ann->conn, slash).error().display(),
              "Invalid file name: contains path separator or null byte");

    const std::string gone = test::seed_file(*ann->conn, "gone.txt", "x");
    // With the blob deleted, the reply names the missing key under .varnholt/files/.
    ASSERT_TRUE(store::delete_object(ann->conn->client(), store::blob_object_key(gone)));
    EXPECT_EQ(download_copy_file(*ann->conn, gone).error().display(),
              "S3 error: Object not found: .varnholt/files/" + gone);

    const std::string damaged = test::seed_file(*ann->conn, "damaged.txt", "x");
    // Sixty-four 'z' bytes do not decrypt, so the failure comes from the crypto layer rather than
    // the checksum check.
    ASSERT_TRUE(store::put_object(ann->conn->client(), store::blob_object_key(damaged),
                                  std::string(64, 'z'), false));
    EXPECT_TRUE(
        download_copy_file(*ann->conn, damaged).error().display().starts_with("Crypto error: "));
    // Another file's blob opens, but is not this file's content.
    const std::string mine = test::seed_file(*ann->conn, "mine.txt", "mine");
    const std::string theirs = test::seed_file(*ann->conn, "theirs.txt", "them");
    test::swap_blobs(*ann->conn, mine, theirs);
    EXPECT_EQ(download_copy_file(*ann->conn, mine).error().display(),
              "Checksum mismatch for mine.txt: the stored content is not the version the "
              "workspace lists");
    // None of the refusals above creates the .readonly directory.
    EXPECT_FALSE(fs::exists(readonly));

    // A plain file where the directory belongs.
    const std::string ok = test::seed_file(*ann->conn, "ok.txt", "x");
    // A plain file at the directory's path makes the copy fail with an IO error, and the file
    // keeps its text.
    test::write_text(readonly, "not a directory");
    EXPECT_TRUE(download_copy_file(*ann->conn, ok).error().display().starts_with("IO error: "));
    EXPECT_EQ(test::read_text(readonly), "not a directory");
}

// The workspace path ends in "/", and the joined path must still hold a single separator before
// .readonly. A name with a space and a non-ASCII letter is kept as it is.
TEST(ReadonlyCopy, AWorkspaceDirWithATrailingSeparatorGetsNoSecond) {
    const std::string bucket = test::create_test_bucket();
    test::TempDir home;
    const std::string dir = (home.path() / "ws").string() + "/";
    session::Connection conn(test::make_client(test::moto_endpoint(), bucket), test::test_key(),
                             "Ann", dir, 24, false);
    const std::string id = test::seed_file(conn, "ü plan.txt", "x");
    auto path = download_copy_file(conn, id);
    ASSERT_TRUE(path.has_value()) << path.error().display();
    EXPECT_EQ(*path, dir + ".readonly/ü plan.txt");
}

} // namespace
} // namespace varnholt::workflow
