#include <gtest/gtest.h>

#include "store/names.h"
#include "store/sigv4.h"

using namespace varnholt::store;

namespace {

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string signature_of(const std::string& authorization) {
    return authorization.substr(authorization.rfind("Signature=") + 10);
}

} // namespace

// The published examples of the S3 documentation (virtual-hosted requests, 2013-05-24).
TEST(S3SigV4, AwsPublishedExamples) {
    const SigV4Credentials aws{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                               "us-east-1"};
    const std::string date = "20130524T000000Z";
    const std::string host = "examplebucket.s3.amazonaws.com";
    const std::string put_hash = sha256_hex("Welcome to Amazon S3.");
    ASSERT_EQ(put_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");

    struct Case {
        const char* name;
        const char* method;
        std::string uri;
        QueryParams query;
        HeaderList extra;
        std::string payload_hash;
        const char* signature;
    };
    const Case cases[] = {
        {"get object",
         "GET",
         "/test.txt",
         {},
         {{"Range", "bytes=0-9"}},
         kEmptyHash,
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"put object",
         "PUT",
         uri_encode("/test$file.text", true),
         {},
         {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
         put_hash,
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"get lifecycle",
         "GET",
         "/",
         {{"lifecycle", ""}},
         {},
         kEmptyHash,
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"list objects",
         "GET",
         "/",
         {{"prefix", "J"}, {"max-keys", "2"}},
         {},
         kEmptyHash,
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const Case& c : cases) {
        HeaderList headers{
            {"Host", host}, {"x-amz-content-sha256", c.payload_hash}, {"x-amz-date", date}};
        headers.insert(headers.end(), c.extra.begin(), c.extra.end());
        const std::string query = canonical_query_string(c.query);
        SigV4Request r{c.method, c.uri, query, headers, c.payload_hash, date};
        EXPECT_EQ(signature_of(sigv4_authorization(r, aws)), c.signature) << c.name;
    }
}

// Known answers from botocore for every request shape the client sends: the path and query our
// encoders build must be the ones botocore signs, and the Authorization value must match.
TEST(S3SigV4, BotocoreVectorsForEveryOperation) {
    struct Vector {
        const char* name;
        const char* method;
        const char* key;
        QueryParams query;
        HeaderList extra;
        std::string body;
        const char* path;
        const char* canonical_query;
        const char* authorization;
    };
    const Vector vectors[] = {
#include "support/sigv4_vectors.inc"
    };
    const SigV4Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                 "us-east-1"};
    const std::string date = "20240501T120000Z";
    for (const Vector& v : vectors) {
        const std::string path = object_path("examplebucket", v.key);
        const std::string query = canonical_query_string(v.query);
        EXPECT_EQ(path, v.path) << v.name;
        EXPECT_EQ(query, v.canonical_query) << v.name;
        const std::string hash = sha256_hex(v.body);
        HeaderList headers{
            {"host", "127.0.0.1:9000"}, {"x-amz-content-sha256", hash}, {"x-amz-date", date}};
        headers.insert(headers.end(), v.extra.begin(), v.extra.end());
        SigV4Request r{v.method, path, query, headers, hash, date};
        EXPECT_EQ(sigv4_authorization(r, creds), v.authorization) << v.name;
    }
}

TEST(S3SigV4, EncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(uri_encode("aZ09-_.~/ +%?#=&", true), "aZ09-_.~/%20%2B%25%3F%23%3D%26");
    EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
    EXPECT_EQ(uri_encode("\xc3\xa9\xff", true), "%C3%A9%FF");
    EXPECT_EQ(object_path("b", ""), "/b");
    EXPECT_EQ(amz_date(0), "19700101T000000Z");
}
