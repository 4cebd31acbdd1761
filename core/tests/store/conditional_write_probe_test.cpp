// The probe of conditional writes against moto (which enforces them) and moto behind the fault
// proxy answering as other services do.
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

} // namespace

TEST(ConditionalWriteProbe, HowEachAnswerIsJudged) {
    struct Case {
        const char* name;
        std::vector<FaultRule> rules;
        bool probe_object_before = false; // left by an earlier probe whose delete failed
        std::string error;                // empty: passes
        bool probe_object_after = false;
    };
    const Case cases[] = {
        {"enforced", {}, false, "", false},
        {"left over: the first write is refused", {}, true, "", false},
        // The writes in order: create-only, stale If-Match, create-only again.
        {"stale If-Match stored",
         {FaultRule::pass(), FaultRule::reply(200, "")},
         false,
         kIgnoresIfMatch},
        {"If-Match not implemented",
         {FaultRule::pass(), FaultRule::s3_error(501, "NotImplemented", "If-Match")},
         false,
         ""},
        {"second create-only write stored",
         {FaultRule::pass(), FaultRule::pass(), FaultRule::reply(200, "")},
         false,
         kIgnores},
        {"not implemented",
         {FaultRule::s3_error(501, "NotImplemented",
                              "A header you provided implies functionality that is not "
                              "implemented")},
         false,
         ""},
        {"a later write fails",
         {FaultRule::pass(), FaultRule::s3_error(503, "SlowDown", "Reduce your rate.").times(3)},
         false,
         "S3 operation failed: HTTP 503 \u2014 Storage service temporarily unavailable. Please "
         "try again."},
        {"delete refused", {FaultRule::status_only(403).only("DELETE")}, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bucket = create_test_bucket();
        const S3Client direct = make_client(moto_endpoint(), bucket);
        if (c.probe_object_before) {
            ASSERT_TRUE(put_object(direct, kProbeKey, "ok", false));
        }
        FaultProxy proxy;
        for (FaultRule rule : c.rules) {
            if (rule.method.empty()) {
                rule.only("PUT");
            }
            proxy.add(rule);
        }
        auto probed = probe_conditional_writes(make_client(proxy.endpoint(), bucket));
        EXPECT_EQ(probed ? "" : probed.error().display(), c.error);
        EXPECT_EQ(head_object(direct, kProbeKey), c.probe_object_after);
    }
}
