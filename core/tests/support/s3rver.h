#pragma once
// The s3rver server shared by one test run (started by the ctest fixture): a second S3
// implementation with XML, ETag and error habits of its own, which stores a create-only write
// of an existing key, and a write with an If-Match that no version carries, as if the condition
// were absent. Its one account is S3RVER/S3RVER, and it checks every signature against it.
#include <filesystem>
#include <string>

#include "store/s3_client.h"

namespace varnholt::test {

inline constexpr const char* kS3rverAccessKey = "S3RVER";
inline constexpr const char* kS3rverSecretKey = "S3RVER";

// "http://127.0.0.1:PORT"; fails the calling test when the fixture did not start s3rver.
std::string s3rver_endpoint();
// Creates a fresh, uniquely named bucket there (named as create_test_bucket names them).
std::string create_s3rver_bucket();
// A client of that bucket with the given timing.
store::S3Client s3rver_client(const std::string& bucket, store::S3Timing timing = {});
// The file in which s3rver keeps an object's bytes (its modification time is the object's
// last-modified time).
std::filesystem::path s3rver_object_file(const std::string& bucket, const std::string& key);

} // namespace varnholt::test
