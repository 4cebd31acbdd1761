// Against a moto that checks signatures. Plain keys and no "/" in query values only: moto in this
// mode refuses some correctly signed requests of its own accord (see support/moto_auth.h).
#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "support/moto_auth.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

S3Client auth_client(const std::string& bucket, const std::string& secret) {
    const MotoAuth& m = moto_auth();
    S3Timing timing = patient_timing();
    // A single client attempt means a refused signature surfaces at once and is not retried.
    timing.client_max_attempts = 1;
    return S3Client(S3Settings{m.endpoint, bucket, m.access_key, secret, "us-east-1", timing});
}

} // namespace

TEST(S3Auth, EveryOperationIsSignedCorrectly) {
    const std::string bucket = create_auth_bucket();
    S3Client client = auth_client(bucket, moto_auth().secret_key);
    ASSERT_TRUE(probe_connection(client));
    ASSERT_TRUE(put_object(client, "dir/plain-key.txt", "hello", true));
    // With the last argument true, a second put to an existing key fails with the Conflict text,
    // and the first body stays in place.
    EXPECT_EQ(put_object(client, "dir/plain-key.txt", "again", true).error().display(),
              "Conflict: object already exists");
    EXPECT_EQ(get_object(client, "dir/plain-key.txt", kAnyBody).value_or(""), "hello");
    EXPECT_EQ(head_object(client, "dir/plain-key.txt").value_or(false), true);
    ASSERT_TRUE(append_object_line(client, "history.jsonl", "{}"));

    auto first = client.send(S3Request{S3Method::Get, "history.jsonl", {}, {}, nullptr});
    ASSERT_TRUE(first);
    auto same = client.send(
        S3Request{S3Method::Get, "history.jsonl", {}, {{"If-None-Match", first->etag()}}, nullptr});
    ASSERT_TRUE(same) << map_s3_error(same.error());
    EXPECT_EQ(same->status, 304);

    // The "dir" prefix matches only the put object; history.jsonl lies outside it.
    auto listed = list_object_keys(client, "dir");
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].key, "dir/plain-key.txt");
    EXPECT_TRUE(delete_object(client, "dir/plain-key.txt"));
    // value_or(true) makes a failed HEAD fail the check, so only a confirmed "absent" passes.
    EXPECT_EQ(head_object(client, "dir/plain-key.txt").value_or(true), false);
}

TEST(S3Auth, WrongSecretIsAccessDeniedAndTheProbeWritesNothing) {
    const std::string bucket = create_auth_bucket();
    S3Client wrong = auth_client(bucket, "wrong-secret");
    // Collects the diagnostic output of the failing requests so it does not reach the test log.
    DiagCapture quiet;
    auto put = put_object(wrong, "k", "v", false);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text,
              "HTTP 403 \u2014 Access denied. Check that your access key and secret key are "
              "correct.");

    auto probe = probe_connection(wrong);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().display(),
              "S3 operation failed: HTTP 403 \u2014 Access denied. Check that your access key and "
              "secret key are correct.");
    // The correct secret shows that neither the probe's connection-test object nor "k" was written
    // by the refused client.
    S3Client right = auth_client(bucket, moto_auth().secret_key);
    EXPECT_EQ(head_object(right, ".varnholt/.connection-test").value_or(true), false);
    EXPECT_EQ(head_object(right, "k").value_or(true), false);
}
