// A file's blob fetched and opened as it arrives: the delivered file appears only whole and
// checked, a damaged blob leaves nothing behind, a dropped download is fetched again.
#include <gtest/gtest.h>

#include "store/blob_stream.h"
#include "store/layout.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
#include "support/replayed_random.h"
#include "workflow/blob_download.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/readonly_copy.h"

namespace varnholt::workflow {
namespace {

using store::blob_object_key;
using store::lock_object_key;
using test::random_content;

namespace fs = std::filesystem;
using test::FaultProxy;
using test::FaultRule;

// Everything below dir, names relative to it.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Flips one byte of the stored blob at `at` (from the end when negative).
void tamper(const session::Connection& c, const std::string& id, long at) {
    const std::string key = blob_object_key(id);
    auto blob = store::get_object(c.client(), key, test::kAnyBody);
    ASSERT_TRUE(blob.has_value());
    const std::size_t i = at < 0 ? blob->size() - static_cast<std::size_t>(-at) : at;
    (*blob)[i] = static_cast<char>((*blob)[i] ^ 0x01);
    ASSERT_TRUE(store::put_object(c.client(), key, *blob, false));
}

// A blob damaged anywhere (its wrapped key, its content, its tag) fails check-out with the
// cipher's text once the whole blob has been read, and leaves no working copy, no temporary
// file and no workspace folder: the claimed lock is released again.
TEST(BlobDownload, ATamperedBlobInCheckOutLeavesNoFileBehind) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string content = random_content(3 * 1024 * 1024 + 5, 1);
    for (long at : {30L, 96L + 2'000'000L, -1L}) {
        SCOPED_TRACE(at);
        const std::string id = test::seed_file(*ann->conn, "plan-" + std::to_string(at), content);
        tamper(*ann->conn, id, at);
        auto out = checkout_file(*ann->conn, id, std::nullopt);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().display(), "Crypto error: Decryption failed: aead::Error");
        EXPECT_FALSE(fs::exists(ann->ws())) << "the workspace folder was made and kept";
        EXPECT_FALSE(test::object_exists(*ann->conn, lock_object_key(id)));
    }
    // With the folder there already, only its own files stay in it.
    fs::create_directories(ann->ws());
    test::write_text(ann->ws() / "mine.txt", "mine");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", content);
    tamper(*ann->conn, id, -5);
    ASSERT_FALSE(checkout_file(*ann->conn, id, std::nullopt).has_value());
    EXPECT_EQ(listing(ann->ws()), std::vector<std::string>{"mine.txt"});
    // The same for a read-only copy, whose folder is never made for a blob that does not open.
    ASSERT_FALSE(download_copy_file(*ann->conn, id).has_value());
    EXPECT_EQ(listing(ann->ws()), std::vector<std::string>{"mine.txt"});
}

// A blob that runs on past what the entry's content seals to, with no length said beforehand: the
// transfer stops there, whether the content was being written to the working copy or only
// checked for reuse, and the temporary file goes with it.
TEST(BlobDownload, ABlobLongerThanItsSealedSizeStopsThereAndLeavesNoFile) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string content = random_content(100'000, 3);
    const std::string id = test::seed_file(*ann->conn, "plan.txt", content);
    // The real blob and then more: its content opens and is written before the limit is met.
    auto blob = store::get_object(ann->conn->client(), blob_object_key(id), test::kAnyBody);
    ASSERT_TRUE(blob.has_value());
    FaultProxy proxy;
    proxy.add(FaultRule::flood(1ULL << 30, 200, *blob)
                  .unsized()
                  .only("GET")
                  .at(blob_object_key(id))
                  .forever());
    auto via_proxy = test::make_user(bucket, "Ann", proxy.endpoint());

    auto out = checkout_file(*via_proxy->conn, id, std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().display(),
              "S3 error: S3 operation failed: Response larger than expected (over " +
                  std::to_string(store::sealed_blob_size(content.size())) + " bytes)");
    EXPECT_FALSE(fs::exists(via_proxy->ws()))
        << "left: " << testing::PrintToString(listing(via_proxy->ws()));
    EXPECT_FALSE(blob_holds(via_proxy->conn->client(), via_proxy->conn->key(), blob_object_key(id),
                            content.size(), store::sha256_hex(content)));
    EXPECT_TRUE(blob_holds(ann->conn->client(), ann->conn->key(), blob_object_key(id),
                           content.size(), store::sha256_hex(content)));
}

// A download that breaks off is fetched again from the start; the copy holds the content once.
TEST(BlobDownload, ADroppedDownloadIsFetchedAgainWhole) {
    const std::string bucket = test::create_test_bucket();
    FaultProxy proxy;
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
    const std::string content = random_content(2 * 1024 * 1024 + 7, 2);
    const std::string id = test::seed_file(*ann->conn, "plan.txt", content);
    proxy.add(FaultRule::drop_mid_body().only("GET").at(blob_object_key(id)));
    auto copy = download_copy_file(*ann->conn, id);
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    EXPECT_TRUE(test::read_text(*copy) == content);
    std::size_t blob_gets = 0;
    for (const auto& r : proxy.requests()) {
        blob_gets += r.method == "GET" && r.target.find(blob_object_key(id)) != std::string::npos;
    }
    EXPECT_EQ(blob_gets, 2u);
    EXPECT_EQ(listing(ann->ws()), (std::vector<std::string>{".readonly", ".readonly/plan.txt"}));
}

} // namespace
} // namespace varnholt::workflow
