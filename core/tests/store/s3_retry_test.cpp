// Both retry layers and the time-out limits, with faults from the proxy in front of moto.
#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "support/fault_proxy.h"

using namespace varnholt::store;
using namespace varnholt::test;
using std::chrono::milliseconds;

namespace {

const std::string k503 =
    "HTTP 503 \u2014 Storage service temporarily unavailable. Please try again.";

std::vector<milliseconds> ms(std::initializer_list<int> values) {
    std::vector<milliseconds> out;
    for (int v : values) {
        out.emplace_back(v);
    }
    return out;
}

} // namespace

// The program's rule, with one client attempt per call so requests count client calls.
TEST(S3Retry, ProgramRetryTable) {
    enum class Op { Put, CreateOnlyPut, Get };
    struct Case {
        const char* name;
        Op op;
        std::vector<FaultRule> rules;
        std::string result; // "ok" or the error's display text
        std::size_t requests;
        std::vector<milliseconds> pauses;
        std::vector<std::string> lines;
    };
    const std::string retry_line = "[varnholt] S3 retry 2/3: " + k503 + "\n";
    const Case cases[] = {
        {"412 is final", Op::CreateOnlyPut, {}, "Conflict: object already exists", 1, {}, {}},
        {"404 is final", Op::Get, {}, "Object not found: missing", 1, {}, {}},
        {"503 three times",
         Op::Put,
         {FaultRule::s3_error(503, "SlowDown", "Reduce").times(3)},
         "S3 operation failed: " + k503,
         3,
         ms({100, 200}),
         {retry_line}},
        {"fail, fail, succeed",
         Op::Put,
         {FaultRule::status_only(503).times(2)},
         "ok",
         3,
         ms({100, 200}),
         {retry_line}},
        {"connection failure, then 404",
         Op::Get,
         {FaultRule::close()},
         "Object not found: missing",
         2,
         ms({100}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = create_test_bucket();
        FaultProxy proxy;
        RecordedPauses pauses;
        S3Timing timing = patient_timing(&pauses);
        timing.client_max_attempts = 1;
        S3Client client = make_client(proxy.endpoint(), bucket, timing);
        if (c.op == Op::CreateOnlyPut) {
            ASSERT_TRUE(put_object(make_client(moto_endpoint(), bucket), "k", "old", false));
        }
        for (const FaultRule& r : c.rules) {
            proxy.add(r);
        }
        DiagCapture diag;
        std::string result = "ok";
        if (c.op == Op::Get) {
            auto r = get_object(client, "missing", kAnyBody);
            result = r ? "ok" : r.error().display();
        } else {
            auto r = put_object(client, "k", "new", c.op == Op::CreateOnlyPut);
            result = r ? "ok" : r.error().display();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(proxy.request_count(), c.requests);
        EXPECT_EQ(pauses.taken(), c.pauses);
        EXPECT_EQ(diag.lines(), c.lines);
        if (c.op == Op::Put && c.result == "ok") {
            EXPECT_EQ(get_object(make_client(moto_endpoint(), bucket), "k", kAnyBody).value_or(""),
                      "new");
        }
    }
}

// The client's own policy: time-outs, connection failures, 5xx and 429 are retried with
// exponential pauses from the base up to the cap; other answers are not.
TEST(S3Retry, ClientPolicyRetriesTransientFailuresOnly) {
    struct Case {
        const char* name;
        FaultRule rule;
        bool ok;
        std::size_t requests;
        std::vector<milliseconds> pauses;
    };
    const Case cases[] = {
        {"503 twice, then through", FaultRule::status_only(503).times(2), true, 3,
         ms({1000, 2000})},
        {"429 once", FaultRule::status_only(429), true, 2, ms({1000})},
        {"dropped connection", FaultRule::close(), true, 2, ms({1000})},
        {"body broken off", FaultRule::drop_mid_body(), true, 2, ms({1000})},
        {"403 is not retried", FaultRule::status_only(403), false, 1, {}},
        {"500 forever", FaultRule::status_only(500).forever(), false, 3, ms({1000, 2000})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = create_test_bucket();
        ASSERT_TRUE(put_object(make_client(moto_endpoint(), bucket), "k", Bytes(5000, 'b'), false));
        FaultProxy proxy;
        proxy.add(c.rule);
        RecordedPauses pauses;
        S3Client client = make_client(proxy.endpoint(), bucket, patient_timing(&pauses));
        auto r = client.send(S3Request{S3Method::Get, "k", {}, {}, nullptr});
        EXPECT_EQ(r.has_value(), c.ok);
        if (r) {
            EXPECT_EQ(r->body, Bytes(5000, 'b'));
        }
        EXPECT_EQ(proxy.request_count(), c.requests);
        EXPECT_EQ(pauses.taken(), c.pauses);
    }
}

TEST(S3Retry, BackoffIsCappedAndPausesCountAgainstTheOperationLimit) {
    FaultProxy proxy;
    proxy.add(FaultRule::status_only(503).forever());
    RecordedPauses pauses;
    S3Timing timing = fast_timing(&pauses);
    timing.client_max_attempts = 7;
    timing.operation_timeout = milliseconds(600'000);
    S3Client client = make_client(proxy.endpoint(), "bucket", timing);
    auto r = client.send(S3Request{S3Method::Head, "k", {}, {}, nullptr});
    ASSERT_FALSE(r);
    EXPECT_EQ(map_s3_error(r.error()), k503);
    EXPECT_EQ(pauses.taken(), ms({1000, 2000, 4000, 8000, 16000, 20000}));

    // With the standard 30-second limit the fifth pause would outlast the operation.
    RecordedPauses short_pauses;
    S3Timing standard = fast_timing(&short_pauses);
    standard.client_max_attempts = 7;
    standard.operation_timeout = milliseconds(30'000);
    auto cut = make_client(proxy.endpoint(), "bucket", standard)
                   .send(S3Request{S3Method::Head, "k", {}, {}, nullptr});
    ASSERT_FALSE(cut);
    EXPECT_EQ(map_s3_error(cut.error()),
              "Connection timed out. Check your network and endpoint URL.");
    EXPECT_EQ(short_pauses.taken(), ms({1000, 2000, 4000, 8000}));
}

// Both layers together: every program attempt is a client call of up to three requests.
TEST(S3Retry, LayersMultiply) {
    FaultProxy proxy;
    proxy.add(FaultRule::status_only(500).forever());
    RecordedPauses pauses;
    S3Timing timing = fast_timing(&pauses);
    timing.operation_timeout = milliseconds(60'000);
    S3Client client = make_client(proxy.endpoint(), "bucket", timing);
    DiagCapture diag;
    auto r = put_object(client, "k", "body", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(proxy.request_count(), 9u);
    EXPECT_EQ(pauses.taken(), ms({1000, 2000, 100, 1000, 2000, 200, 1000, 2000}));
    EXPECT_EQ(diag.lines().size(), 1u);
}

// The limits apply to connecting and to waiting for headers; a body that keeps moving is never
// cut off, however long it takes, while one that stops moving is. The proxy answers by itself, so
// the only waits are its own and the client's, far inside the limits even on a busy machine, and
// each moving body outlasts the operation limit more than twice over.
TEST(S3Retry, MovingBodiesOutlastTheLimitsAndStalledOnesTimeOut) {
    const Bytes small(24 * 1024, 's');
    S3Timing timing = fast_timing();
    timing.client_max_attempts = 1;
    timing.program_max_attempts = 1;
    timing.attempt_timeout = milliseconds(1000);
    timing.operation_timeout = milliseconds(1500);
    timing.stall_timeout = milliseconds(3000);
    const std::string timed_out =
        "S3 operation failed: Connection timed out. Check your network and endpoint URL.";

    {
        SCOPED_TRACE("a download trickling for about 3.6 s");
        FaultProxy proxy;
        proxy.add(FaultRule::trickle_body(milliseconds(150)).answering(200, small));
        auto r = get_object(make_client(proxy.endpoint(), "bucket", timing), "small", kAnyBody);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, small);
    }
    {
        SCOPED_TRACE("an upload read slowly for about 3.8 s");
        FaultProxy proxy;
        proxy.add(FaultRule::slow_upload(milliseconds(60)).answering(200, ""));
        const Bytes big(4u << 20, 'u');
        auto put = put_object(make_client(proxy.endpoint(), "bucket", timing), "big", big, false);
        ASSERT_TRUE(put) << put.error().display();
        ASSERT_EQ(proxy.request_count(), 1u);
        EXPECT_EQ(proxy.requests()[0].body_size, big.size());
    }
    {
        SCOPED_TRACE("a download that stops halfway");
        FaultProxy proxy;
        proxy.add(FaultRule::stall_mid_body().answering(200, small));
        timing.stall_timeout = milliseconds(300);
        auto r = get_object(make_client(proxy.endpoint(), "bucket", timing), "small", kAnyBody);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), timed_out);
    }
    {
        SCOPED_TRACE("an answer slower than the attempt limit");
        FaultProxy proxy;
        proxy.add(FaultRule::delay(milliseconds(5000)).answering(200, small));
        timing.attempt_timeout = milliseconds(200);
        auto r = get_object(make_client(proxy.endpoint(), "bucket", timing), "small", kAnyBody);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), timed_out);
    }
}

TEST(S3Retry, BodyBrokenOffOnTheLastAttemptIsAReadFailure) {
    const std::string bucket = create_test_bucket();
    ASSERT_TRUE(put_object(make_client(moto_endpoint(), bucket), "k", Bytes(10000, 'k'), false));
    FaultProxy proxy;
    proxy.add(FaultRule::drop_mid_body().forever());
    S3Timing timing = patient_timing();
    timing.client_max_attempts = 1;
    auto r = get_object(make_client(proxy.endpoint(), bucket, timing), "k", kAnyBody);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().display().starts_with("S3 operation failed: Failed to read response body: "))
        << r.error().display();
    EXPECT_EQ(proxy.request_count(), 3u);
}
