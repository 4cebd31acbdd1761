#pragma once
// The moto server shared by one test run (started by the ctest fixture) and a bucket per test.
#include <string>

namespace varnholt::test {

// "http://127.0.0.1:PORT"; fails the calling test when the fixture did not start moto.
std::string moto_endpoint();
// Creates a fresh, uniquely named bucket (from the running test's name) and returns its name.
std::string create_test_bucket();

// A bucket name made from the running test's name, unique within the run.
std::string unique_bucket_name();
// "http://127.0.0.1:PORT" from a ctest fixture's port file; fails the calling test without one.
std::string endpoint_from_port_file(const std::string& port_file, const std::string& server);

// A tiny SigV4-signed request through libcurl's own signer, independent of our client; used to
// set up and inspect state behind the client's back. Returns the HTTP status; body in *out.
long raw_s3_request(const std::string& method, const std::string& path, const std::string& body,
                    std::string* out = nullptr);

inline constexpr const char* kTestAccessKey = "testing";
inline constexpr const char* kTestSecretKey = "testing";
inline constexpr const char* kTestRegion = "us-east-1";

} // namespace varnholt::test
