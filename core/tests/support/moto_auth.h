#pragma once
// A moto server of its own that checks SigV4 signatures. It starts with
// INITIAL_NO_AUTH_ACTION_COUNT=3, and those three unchecked calls create an IAM user, its access
// key and an "s3:*" policy; every later request must be signed with that key. moto wrongly
// refuses keys holding "+", "=" or non-ASCII and queries holding "%2F" in this mode, so use it
// with plain keys only.
#include <string>

namespace varnholt::test {

struct MotoAuth {
    std::string endpoint; // "http://127.0.0.1:PORT"
    std::string access_key;
    std::string secret_key;
};

// Started on first use, stopped when the test process ends; fails the calling test when moto
// cannot be started or set up.
const MotoAuth& moto_auth();

// Creates a bucket there (signed with the IAM key) and returns its name.
std::string create_auth_bucket();

} // namespace varnholt::test
