#include <gtest/gtest.h>

#include "support/moto.h"

using namespace varnholt::test;

// Proves the shared moto fixture: a signed PUT and GET round trip through libcurl's own signer.
TEST(MotoFixture, SignedPutThenGetRoundTrips) {
    std::string bucket = create_test_bucket();
    ASSERT_EQ(raw_s3_request("PUT", "/" + bucket + "/hello.txt", "hello moto"), 200);
    std::string body;
    ASSERT_EQ(raw_s3_request("GET", "/" + bucket + "/hello.txt", "", &body), 200);
    EXPECT_EQ(body, "hello moto");
}
