// Storage operations against s3rver, a second S3 implementation: what it does differently from
// moto and how the client copes.
#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "store/conditional_write_probe.h"
#include "support/fault_proxy.h"
#include "support/s3rver.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

std::size_t conditional_puts(const FaultProxy& proxy) {
    std::size_t n = 0;
    for (const SeenRequest& r : proxy.requests()) {
        n += r.method == "PUT" &&
                     (r.headers.contains("if-none-match") || r.headers.contains("if-match"))
                 ? 1
                 : 0;
    }
    return n;
}

} // namespace

TEST(S3rver, StoresAWriteWithAStaleIfMatchAndTheProbeSaysSo) {
    const std::string bucket = create_s3rver_bucket();
    FaultProxy proxy(s3rver_endpoint());
    const S3Client via_proxy(S3Settings{proxy.endpoint(), bucket, kS3rverAccessKey,
                                        kS3rverSecretKey, kTestRegion, patient_timing()});
    auto probed = probe_conditional_writes(via_proxy);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().display(), std::string("S3 operation failed: ") + kIgnoresIfMatchText);
    EXPECT_EQ(conditional_puts(proxy), 2u);
    EXPECT_EQ(head_object(s3rver_client(bucket), ".varnholt/.connection-test"), false);
}

// Its continuation tokens are ciphertext of its own, handed back as they came.
TEST(S3rver, PagesOfAListingFollowTheirTokens) {
    const std::string bucket = create_s3rver_bucket();
    const S3Client c = s3rver_client(bucket, patient_timing());
    for (const char* key : {"p/a", "p/b", "p/c", "q/d"}) {
        ASSERT_TRUE(put_object(c, key, "", false));
    }
    std::vector<std::string> keys;
    std::optional<std::string> token;
    int pages = 0;
    do {
        auto page = list_objects_page(c, "p/", token, 2);
        ASSERT_TRUE(page.has_value()) << map_s3_error(page.error());
        for (const ListedObject& o : page->objects) {
            keys.push_back(o.key);
            EXPECT_TRUE(o.last_modified.has_value());
        }
        token = page->truncated ? page->next_token : std::nullopt;
        ++pages;
    } while (token && pages < 5);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(keys, (std::vector<std::string>{"p/a", "p/b", "p/c"}));
    auto all = list_object_keys(c, "p/");
    ASSERT_TRUE(all.has_value()) << all.error().display();
    EXPECT_EQ(all->size(), 3u);
}
