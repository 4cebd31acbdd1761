// The one-line messages of failed storage requests.
#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "support/fault_proxy.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

// A service answer: an HTTP status plus the message text, which may be empty.
S3Failure service(long status, std::string message = {}) {
    S3Failure f;
    f.kind = S3Failure::Kind::Service;
    f.status = status;
    f.message = std::move(message);
    return f;
}

// A failure that never got a service answer, with an optional detail text.
S3Failure of_kind(S3Failure::Kind kind, std::string detail = {}) {
    S3Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// One client attempt, so each failure is seen as it happened.
S3Timing one_attempt() {
    S3Timing t = patient_timing();
    t.client_max_attempts = 1;
    // The program-level retries are also limited to one, so neither layer retries.
    t.program_max_attempts = 1;
    return t;
}

// Used only to check that no failure text contains credentials.
constexpr const char* kSecret = "s3cr3t-Value-That-Must-Not-Leak";

std::string failure_of(const std::string& endpoint, S3Timing timing = one_attempt()) {
    S3Client client(
        S3Settings{endpoint, "bucket", "AKIDLEAKCHECK", kSecret, "us-east-1", std::move(timing)});
    auto r = get_object(client, "key", kAnyBody);
    // Returns the display text, which adds the "S3 operation failed: " prefix that map_s3_error
    // alone lacks.
    return r ? std::string("succeeded") : r.error().display();
}

} // namespace

// 403, 404, 409, 413 and 429 have fixed texts that ignore the service message. 500, 502 and 503
// share one text, even with "Slow Down". Any other status, such as 400, shows the service's own
// message after the dash. Timeout drops its detail, Connection and Body append theirs, and
// Unreadable drops "junk".
TEST(S3Errors, FixedTextsByClassAndStatus) {
    const std::pair<S3Failure, std::string> cases[] = {
        {service(403, "ignored"),
         "HTTP 403 \u2014 Access denied. Check that your access key and secret key are correct."},
        {service(404),
         "HTTP 404 \u2014 Resource not found. The bucket or file may have been deleted."},
        {service(409), "HTTP 409 \u2014 Conflict. Another user may be editing this file."},
        {service(413), "HTTP 413 \u2014 File too large for the storage provider."},
        {service(429), "HTTP 429 \u2014 Too many requests. Please wait and try again."},
        {service(500),
         "HTTP 500 \u2014 Storage service temporarily unavailable. Please try again."},
        {service(502),
         "HTTP 502 \u2014 Storage service temporarily unavailable. Please try again."},
        {service(503, "Slow Down"),
         "HTTP 503 \u2014 Storage service temporarily unavailable. Please try again."},
        {service(400, "Bad digest"), "HTTP 400 \u2014 Bad digest"},
        {of_kind(S3Failure::Kind::Timeout, "x"),
         "Connection timed out. Check your network and endpoint URL."},
        {of_kind(S3Failure::Kind::Connection, "tcp connect error: refused"),
         "Connection failed: tcp connect error: refused"},
        {of_kind(S3Failure::Kind::Construction), "failed to construct request"},
        {of_kind(S3Failure::Kind::Unreadable, "junk"), "response error"},
        {of_kind(S3Failure::Kind::Body, "connection reset"),
         "Failed to read response body: connection reset"},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(map_s3_error(failure), text);
    }
}

// Service answers as they arrive over the wire, through the proxy.
TEST(S3Errors, ServiceAnswersWithAndWithoutMessages) {
    FaultProxy proxy;
    S3Client client = make_client(proxy.endpoint(), "bucket", one_attempt());

    // 501 has no fixed text, so the message from the error body is shown.
    proxy.add(FaultRule::s3_error(501, "NotImplemented",
                                  "A header you provided implies functionality that is not "
                                  "implemented"));
    auto r501 = get_object(client, "k", kAnyBody);
    ASSERT_FALSE(r501);
    EXPECT_EQ(r501.error().display(),
              "S3 operation failed: HTTP 501 \u2014 A header you provided implies functionality "
              "that is not implemented");

    // A 504 with no body has no message to show; the text after the dash must still name the
    // status, but its exact words are not pinned.
    proxy.add(FaultRule::status_only(504));
    auto r504 = delete_object(client, "k");
    ASSERT_FALSE(r504);
    const std::string prefix = "S3 operation failed: HTTP 504 \u2014 ";
    const std::string text = r504.error().display();
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_NE(text.find("504", prefix.size()), std::string::npos) << "names the cause: " << text;

    // The rule matches only HEAD requests. A HEAD response carries no body, so the 403 text comes
    // from the status alone.
    proxy.add(FaultRule::status_only(403).only("HEAD"));
    auto head = head_object(client, "k");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().display(),
              "S3 operation failed: HTTP 403 \u2014 Access denied. Check that your access key and "
              "secret key are correct.");
}

TEST(S3Errors, TimeoutAndConnectionRenderings) {
    FaultProxy proxy;
    proxy.add(FaultRule::hang());
    S3Timing impatient = one_attempt();
    // The proxy never answers, so the 300 ms attempt limit produces the Timeout text.
    impatient.attempt_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(failure_of(proxy.endpoint(), impatient),
              "S3 operation failed: Connection timed out. Check your network and endpoint URL.");

    // The .invalid top-level domain never resolves, so this is a DNS failure; the closed loopback
    // port gives a refused TCP connect instead.
    const std::string dns = failure_of("http://no-such-host.invalid");
    const std::string tcp =
        failure_of("http://127.0.0.1:" + std::to_string(closed_loopback_port()));
    SelfSignedTlsServer tls;
    const std::string cert = failure_of(tls.endpoint());
    // Every connection-class failure keeps the same prefix and names its cause. None of them may
    // contain the secret, the access key id or an Authorization header.
    for (const auto& [text, words] :
         {std::pair{dns, "dns error"}, std::pair{tcp, "tcp connect error"},
          std::pair{cert, "certificate"}}) {
        EXPECT_TRUE(text.starts_with("S3 operation failed: Connection failed: ")) << text;
        EXPECT_NE(text.find(words), std::string::npos) << text;
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
        EXPECT_EQ(text.find("AKIDLEAKCHECK"), std::string::npos) << text;
        EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
    }
}

// The certificate an endpoint shows is the same on every attempt: neither the client's retries
// nor the program's own make another handshake.
TEST(S3Errors, ACertificateFailureIsFinalAtOnce) {
    SelfSignedTlsServer tls;
    RecordedPauses pauses;
    // Pauses between retries are recorded instead of being slept, so the test can check that none
    // were taken.
    const S3Client client = make_client(tls.endpoint(), "bucket", patient_timing(&pauses));
    DiagCapture diag;
    auto got = get_object(client, "key", kAnyBody);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with(
        "S3 operation failed: Connection failed: invalid peer certificate: "))
        << got.error().display();
    // A second operation fails with the same text.
    EXPECT_EQ(put_object(client, "key", "x", false).error().display(), got.error().display());
    // Two handshakes for two calls, meaning one per call and no retry handshakes.
    EXPECT_EQ(tls.handshakes(), 2u);
    EXPECT_TRUE(pauses.taken().empty());
    EXPECT_TRUE(diag.lines().empty());
}

TEST(S3Errors, OnlyHttpAndHttpsEndpointsAreAccepted) {
    // FTP, file URLs, a bare host:port and the empty string are all refused before any connection
    // is made.
    for (const char* endpoint : {"ftp://127.0.0.1:21", "file:///tmp/x", "127.0.0.1:9000", ""}) {
        EXPECT_EQ(failure_of(endpoint), "S3 operation failed: failed to construct request")
            << endpoint;
    }
}

// A line break (or NUL) in a header value would end that header and start another: such a
// request is never sent, whether the value comes from the settings or from the caller.
TEST(S3Errors, HeaderValuesWithLineBreaksAreNeverSent) {
    FaultProxy proxy;
    // A CRLF pair and a bare LF in the region are both refused.
    for (const char* region : {"us-east-1\r\nX-Injected: yes", "us-east-1\nX-Injected: yes"}) {
        S3Client client(
            S3Settings{proxy.endpoint(), "bucket", "AKID", kSecret, region, one_attempt()});
        auto r = get_object(client, "key", kAnyBody);
        ASSERT_FALSE(r) << region;
        EXPECT_EQ(r.error().display(), "S3 operation failed: failed to construct request");
    }
    // The access key id is checked as well, here through HEAD.
    S3Client client(S3Settings{proxy.endpoint(), "bucket", "AKID\r\nX-Injected: yes", kSecret, "r",
                               one_attempt()});
    EXPECT_EQ(head_object(client, "key").error().display(),
              "S3 operation failed: failed to construct request");
    S3Client plain(S3Settings{proxy.endpoint(), "bucket", "AKID", kSecret, "r", one_attempt()});
    // Caller headers containing CR, LF or NUL fail in send itself with Kind::Construction.
    for (const std::string& value :
         {std::string("\"e\"\rX-Injected: yes"), std::string("a\nb"), std::string("a\0b", 3)}) {
        S3Request request;
        request.key = "key";
        request.headers.emplace_back("If-None-Match", value);
        auto sent = plain.send(request);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, S3Failure::Kind::Construction);
    }
    // The proxy saw no requests at all, so every refusal above happened before anything was sent.
    EXPECT_EQ(proxy.request_count(), 0u);
}
