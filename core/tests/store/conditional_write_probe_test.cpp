// The probe of conditional writes against moto (whose wrapper enforces them, the copy's source
// condition included) and moto behind the fault proxy answering as other services do.
#include <thread>

#include <gtest/gtest.h>

#include "s3_test_util.h"
#include "store/conditional_write_probe.h"
#include "store/layout.h"
#include "support/fault_proxy.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

const std::string kIgnores = std::string("S3 operation failed: ") + kIgnoresCreateOnlyText;
const std::string kIgnoresIfMatch = std::string("S3 operation failed: ") + kIgnoresIfMatchText;
const std::string kIgnoresCopy = std::string("S3 operation failed: ") + kIgnoresCopyConditionText;

} // namespace

// What the run left under the probe's name (each run has objects of its own).
std::size_t probe_objects(const S3Client& c) {
    auto listed = list_object_keys(c, kProbeKey);
    EXPECT_TRUE(listed);
    return listed ? listed->size() : 0;
}

TEST(ConditionalWriteProbe, HowEachAnswerIsJudged) {
    const FaultRule not_implemented =
        FaultRule::s3_error(501, "NotImplemented",
                            "A header you provided implies functionality that is not implemented");
    const FaultRule copied = FaultRule::reply(
        200,
        "<CopyObjectResult><ETag>\"0123456789abcdef0123456789abcdef\"</ETag></CopyObjectResult>");
    struct Case {
        const char* name;
        std::vector<FaultRule> rules;
        std::string error; // empty: passes
        std::size_t objects_after = 0;
    };
    // The requests in order: create-only, stale If-Match, create-only again, copy on a stale
    // source condition.
    const Case cases[] = {
        {"enforced", {}, ""},
        {"stale If-Match stored", {FaultRule::pass(), FaultRule::reply(200, "")}, kIgnoresIfMatch},
        {"If-Match not implemented", {FaultRule::pass(), not_implemented}, kIgnoresIfMatch},
        {"second create-only write stored",
         {FaultRule::pass(), FaultRule::pass(), FaultRule::reply(200, "")},
         kIgnores},
        {"create-only not implemented", {not_implemented}, kIgnores},
        {"copy condition ignored",
         {FaultRule::pass(), FaultRule::pass(), FaultRule::pass(), copied},
         kIgnoresCopy},
        {"copy condition not implemented",
         {FaultRule::pass(), FaultRule::pass(), FaultRule::pass(), not_implemented},
         kIgnoresCopy},
        {"a later write fails",
         {FaultRule::pass(), FaultRule::s3_error(503, "SlowDown", "Reduce your rate.").times(3)},
         "S3 operation failed: HTTP 503 \u2014 Storage service temporarily unavailable. Please "
         "try again."},
        {"delete refused", {FaultRule::status_only(403).only("DELETE")}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = create_test_bucket();
        const S3Client direct = make_client(moto_endpoint(), bucket);
        FaultProxy proxy;
        for (FaultRule rule : c.rules) {
            if (rule.method.empty()) {
                rule.only("PUT");
            }
            proxy.add(rule);
        }
        auto probed = probe_conditional_writes(make_client(proxy.endpoint(), bucket));
        EXPECT_EQ(probed ? "" : probed.error().display(), c.error);
        EXPECT_EQ(probe_objects(direct), c.objects_after);
    }
}

// Two probes of one bucket at the same moment each judge only their own writes: no false
// refusal on a store that honours every condition.
TEST(ConditionalWriteProbe, TwoProbesAtOnceBothPass) {
    const std::string bucket = create_test_bucket();
    const S3Client c = make_client(moto_endpoint(), bucket);
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        std::expected<void, S3Error> first;
        std::thread other([&] { first = probe_conditional_writes(c); });
        auto second = probe_conditional_writes(c);
        other.join();
        refused += (first ? 0 : 1) + (second ? 0 : 1);
        if (!first || !second) {
            ADD_FAILURE() << (first ? second : first).error().display();
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(probe_objects(c), 0u);
}
