// A store that anyone with the bucket's keys can fill, or an endpoint that answers what it
// likes: every answer is bounded by what the read can hold, and memory stays bounded with it.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "store/names.h"
#include "support/fault_proxy.h"
#include "support/peak_memory.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

} // namespace

TEST(S3Hostile, AnAnswerOverTheReadsLimitStopsThereAndIsNotTriedAgain) {
    FaultProxy proxy;
    proxy.add(FaultRule::flood(kGiB).only("GET").forever());
    const S3Client client = make_client(proxy.endpoint(), "bucket");
    DiagCapture diag;
    PeakMemory peak;
    auto r = get_object(client, "files/0123456789ab", kMiB);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "S3 operation failed: Response larger than expected (over 1048576 bytes)");
    EXPECT_LT(peak.growth(), 48 * kMiB);
    EXPECT_EQ(proxy.request_count(), 1u); // neither layer tries again
    EXPECT_TRUE(diag.lines().empty());

    // Exactly the limit is read whole.
    FaultProxy exact;
    exact.add(FaultRule::flood(4096).only("GET"));
    EXPECT_EQ(get_object(make_client(exact.endpoint(), "bucket"), "k", 4096).value_or(""),
              std::string(4096, 'a'));
}

// A service message becomes part of a command's reply: a few hundred bytes of it, whatever the
// endpoint sends, and an error body is not read past 64 KiB.
TEST(S3Hostile, ServiceMessagesAreCutAndErrorBodiesBounded) {
    const std::string head = "<?xml version=\"1.0\"?><Error><Code>Teapot</Code><Message>";
    FaultProxy proxy;
    proxy.add(FaultRule::flood(50 * kMiB, 501, head).only("GET"));
    proxy.add(FaultRule::s3_error(501, "Long", std::string(10'000, 'm') + "end").only("GET"));
    const S3Client client = make_client(proxy.endpoint(), "bucket");
    PeakMemory peak;
    S3Timing once = patient_timing();
    once.client_max_attempts = 1;
    once.program_max_attempts = 1;
    const S3Client single = make_client(proxy.endpoint(), "bucket", once);

    auto endless = get_object(single, "k", kMiB);
    ASSERT_FALSE(endless);
    // The message never ended before the cut: none is read, and the answer stays the service's.
    EXPECT_EQ(endless.error().display(),
              "S3 operation failed: HTTP 501 \u2014 unhandled service error (status 501, code "
              "Teapot, no message)");
    EXPECT_LT(peak.growth(), 16 * kMiB);

    auto long_message = get_object(single, "k", kMiB);
    ASSERT_FALSE(long_message);
    EXPECT_EQ(long_message.error().display(),
              "S3 operation failed: HTTP 501 \u2014 " + std::string(300, 'm') + "\u2026");

    // A body sent as it is made meets the same bound in the answer.
    proxy.add(FaultRule::flood(50 * kMiB, 501, head).only("PUT"));
    const Bytes body(2 * kMiB, 'x');
    BytesSource source(body);
    auto put = put_object(single, "k", source, sha256_hex(body), false);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().display(), endless.error().display());
    EXPECT_LT(peak.growth(), 16 * kMiB);
}

// libcurl refuses a header line over 100 KiB as if it had no memory left, and a head over
// 300 KiB in all: either is told as what it is.
TEST(S3Hostile, OversizedResponseHeadersAreNamed) {
    S3Timing once = patient_timing();
    once.client_max_attempts = 1;
    once.program_max_attempts = 1;
    FaultRule one_line = FaultRule::reply(200, "").with_header("X-Big", std::string(2 * kMiB, 'h'));
    FaultRule many_lines = FaultRule::reply(200, "");
    for (int i = 0; i < 2'100; ++i) {
        many_lines.with_header("X-Big-" + std::to_string(i), std::string(1'000, 'h'));
    }
    for (const FaultRule* rule : {&one_line, &many_lines}) {
        FaultProxy proxy;
        proxy.add(*rule);
        auto r = get_object(make_client(proxy.endpoint(), "bucket", once), "k", kMiB);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "S3 operation failed: Connection failed: the server's response headers are too "
                  "large");
    }
}

// A listing whose every page promises another is refused, at its page, key or time limit, or at
// once when a token comes back; nothing gathered is returned, and memory stays bounded.
TEST(S3Hostile, ListingsThatNeverEndAreRefused) {
    S3Timing timing = patient_timing();
    timing.max_list_pages = 25;
    struct Case {
        FaultRule rule;
        S3Timing timing;
        std::string text;
        std::size_t requests; // 0: as many as fit into the time
    };
    S3Timing little_memory = timing;
    little_memory.max_list_bytes = 50'000;
    S3Timing short_time = timing;
    short_time.max_list_pages = 1'000'000;
    short_time.max_list_time = std::chrono::milliseconds(300);
    const Case cases[] = {
        {FaultRule::endless_pages(1000), timing, "Listing longer than expected (over 25 pages)",
         25},
        {FaultRule::endless_pages(2, true), timing,
         "Listing does not end (a page token came back a second time)", 2},
        // 100 keys of 6 or 7 bytes a page, each costing over 200 bytes as a listed object, and
        // the page's own text besides.
        {FaultRule::endless_pages(100), little_memory,
         "Listing larger than expected (over 50000 bytes in memory)", 2},
        {FaultRule::endless_pages(100), short_time,
         "Listing slower than expected (over 0.3 seconds)", 0},
    };
    for (const Case& c : cases) {
        FaultProxy proxy;
        FaultRule rule = c.rule;
        proxy.add(rule.only("GET").forever());
        DiagCapture diag;
        PeakMemory peak;
        auto listed = list_object_keys(make_client(proxy.endpoint(), "bucket", c.timing), "x/");
        ASSERT_FALSE(listed) << c.text;
        EXPECT_EQ(listed.error().display(), "S3 operation failed: " + c.text);
        if (c.requests != 0) {
            EXPECT_EQ(proxy.request_count(), c.requests) << c.text;
        }
        EXPECT_TRUE(diag.lines().empty());
        EXPECT_LT(peak.growth(), 64 * kMiB) << c.text;
    }
    // Pages of far more tiny keys than a store sends: what each key costs as a listed object,
    // not its few characters, reaches the default bound within the tenth page, and the
    // process stays below it (the test's own server included).
    {
        FaultProxy tiny;
        tiny.add(FaultRule::endless_pages(30'000).only("GET").forever());
        S3Timing defaults = patient_timing();
        const std::uint64_t bound = S3Timing{}.max_list_bytes;
        defaults.max_list_bytes = bound;
        PeakMemory peak;
        auto listed = list_object_keys(make_client(tiny.endpoint(), "bucket", defaults), "x/");
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().display(),
                  "S3 operation failed: Listing larger than expected (over 67108864 bytes in "
                  "memory)");
        EXPECT_EQ(tiny.request_count(), 10u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's allocator pads and keeps every block, which is no measure of the bound.
        EXPECT_LT(peak.growth(), bound);
#endif
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Long texts, read in pieces where an entity splits them: the bound counts the buffers that
    // hold them and the page's own text, so the client stays below it whatever their shape, and
    // four such listings at once below four bounds. The process measured also runs the test's
    // server, a thread and a page of its own for every request: that share is allowed for.
    constexpr std::uint64_t kServerShare = 6 * kMiB;
    struct Shape {
        const char* name;
        int keys; // a page stays under the 8 MiB a page may have
        std::string key_tail;
        std::string extra;
        int at_once = 1;
    };
    const std::string long_tag(2000, 'e');
    const Shape shapes[] = {
        {"long ETags in &quot;", 500, "", "<ETag>&quot;" + long_tag + "&quot;</ETag>"},
        {"900-character keys ending in &amp;", 1000, std::string(900, 'k') + "&amp;", ""},
        {"long ETags in plain quotes", 500, "", "<ETag>\"" + long_tag + "\"</ETag>"},
        {"four listings at once", 500, "", "<ETag>&quot;" + long_tag + "&quot;</ETag>", 4},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        FaultProxy hostile;
        hostile.add(FaultRule::endless_pages(shape.keys)
                        .shaped(shape.key_tail, shape.extra)
                        .only("GET")
                        .forever());
        const std::uint64_t bound = S3Timing{}.max_list_bytes;
        S3Timing defaults = patient_timing();
        defaults.max_list_bytes = bound;
        const S3Client client = make_client(hostile.endpoint(), "bucket", defaults);
        PeakMemory peak;
        std::vector<std::thread> listings;
        std::atomic<int> refused = 0;
        for (int i = 0; i < shape.at_once; ++i) {
            listings.emplace_back([&] {
                auto listed = list_object_keys(client, "x/");
                refused += !listed && listed.error().display().find(
                                          "Listing larger than expected") != std::string::npos;
            });
        }
        for (std::thread& t : listings) {
            t.join();
        }
        EXPECT_EQ(refused, shape.at_once);
        EXPECT_LT(peak.growth(), shape.at_once * bound + kServerShare)
            << peak.growth() / kMiB << " MiB";
    }
#endif
    // A page itself is bounded: one that never ends is an unreadable listing.
    FaultProxy flood;
    flood.add(FaultRule::flood(kGiB).only("GET").forever());
    PeakMemory peak;
    auto listed = list_object_keys(make_client(flood.endpoint(), "bucket", timing), "x/");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(),
              "S3 operation failed: Response larger than expected (over 8388608 bytes)");
    EXPECT_LT(peak.growth(), 64 * kMiB);
}
