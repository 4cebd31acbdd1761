/*
 * Reaches the s3rver instance the ctest fixture started: the endpoint comes from its port file,
 * every client signs with its one fixed account, object files sit in a data folder beside that
 * port file, and a new bucket is made by a signed PUT without a key.
 */
#include "support/s3rver.h"

#include <gtest/gtest.h>

#include "support/moto.h"

namespace varnholt::test {

std::string s3rver_endpoint() {
    return endpoint_from_port_file(VARNHOLT_S3RVER_PORT_FILE, "s3rver");
}

store::S3Client s3rver_client(const std::string& bucket, store::S3Timing timing) {
    return store::S3Client(store::S3Settings{s3rver_endpoint(), bucket, kS3rverAccessKey,
                                             kS3rverSecretKey, kTestRegion, std::move(timing)});
}

std::filesystem::path s3rver_object_file(const std::string& bucket, const std::string& key) {
    // Plain keys only: s3rver encodes other characters in its file names.
    return std::filesystem::path(VARNHOLT_S3RVER_PORT_FILE).parent_path() / "data" / bucket /
           (key + "._S3rver_object");
}

std::string create_s3rver_bucket() {
    const std::string name = unique_bucket_name();
    store::S3Request create;
    create.method = store::S3Method::Put;
    // A default request sent through the new bucket's client is a PUT of the bucket itself.
    auto created = s3rver_client(name).send(create);
    EXPECT_TRUE(created.has_value())
        << "creating bucket " << name << ": " << store::map_s3_error(created.error());
    // The name is returned even when creation failed: EXPECT_TRUE marks the test failed but lets
    // it continue.
    return name;
}

} // namespace varnholt::test
