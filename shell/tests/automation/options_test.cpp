#include "automation/options.h"

#include <gtest/gtest.h>

namespace varnholt::shell::automation {
namespace {

TEST(AutomationOptions, TestFlagsCountOnlyInAnAutomationRun) {
    auto plain = read_options({"varnholt", "--update-endpoint=https://x/latest.json",
                               "--breach-range-service=not an origin", "--automation-intervals=?"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->enabled);
    EXPECT_FALSE(plain->update_endpoint);
    EXPECT_EQ(page_settings(*plain), util::Json::object());
    // The program's own name is no flag.
    EXPECT_FALSE(read_options({"--automation"})->enabled);

    auto run = read_options({"varnholt", "--automation", "--update-pubkey=a", "--update-pubkey=b",
                             "--breach-range-service=http://127.0.0.1:4010",
                             "--automation-intervals=refresh:3000,stale_lock_sweep:1000"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->enabled);
    EXPECT_EQ(run->update_pubkey, "b");
    EXPECT_FALSE(run->update_endpoint);
    EXPECT_EQ(page_settings(*run),
              util::Json::parse(R"({"breach_range_service":"http://127.0.0.1:4010",
                                    "intervals":{"refresh":3000,"stale_lock_sweep":1000}})"));
}

TEST(AutomationOptions, MalformedValuesFailTheRun) {
    const std::string intervals =
        "--automation-intervals takes name:milliseconds pairs separated by commas";
    const std::string origin = "--breach-range-service must be an http(s) origin";
    const struct {
        const char* flag;
        std::string error;
    } cases[] = {
        {"--automation-intervals=refresh", intervals},
        {"--automation-intervals=refresh:", intervals},
        {"--automation-intervals=Refresh:10", intervals},
        {"--automation-intervals=refresh:-1", intervals},
        {"--automation-intervals=refresh:1234567890", intervals},
        {"--breach-range-service=ftp://127.0.0.1", origin},
        {"--breach-range-service=http://127.0.0.1/'unsafe-inline'", origin},
        {"--breach-range-service=http://a b", origin},
    };
    for (const auto& c : cases) {
        auto r = read_options({"varnholt", "--automation", c.flag});
        ASSERT_FALSE(r) << c.flag;
        EXPECT_EQ(r.error(), c.error) << c.flag;
    }
}

} // namespace
} // namespace varnholt::shell::automation
