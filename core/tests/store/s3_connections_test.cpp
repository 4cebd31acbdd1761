// Connection reuse under concurrency: the batch's workers each keep their connection open
// instead of opening a new one for almost every request.
#include <atomic>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/limited.h"
#include "s3_test_util.h"
#include "support/connection_counter.h"
#include "support/s3rver.h"

namespace varnholt::test {
namespace {

using namespace varnholt::store;

// s3rver keeps connections open between requests, so every connection counted is one the
// client chose to open. 200 small puts, 8 at once as a batch sends them.
TEST(S3Connections, ABatchOfSmallUploadsReusesItsConnections) {
    const std::string bucket = create_s3rver_bucket();
    ConnectionCounter counter(s3rver_endpoint());
    const S3Client client(S3Settings{counter.endpoint(), bucket, kS3rverAccessKey, kS3rverSecretKey,
                                     kTestRegion, patient_timing()});
    const std::string body(4096, 'x');
    std::atomic<int> failed{0};
    runtime::for_each_limited_n(200, 8, [&](std::size_t i) {
        if (!put_object(client, fmt::format("small/{}", i), body, false)) {
            ++failed;
        }
    });
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(counter.connections(), 32u) << counter.connections() << " connections";
}

} // namespace
} // namespace varnholt::test
