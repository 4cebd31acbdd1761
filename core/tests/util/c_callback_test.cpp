/*
 * Checks that c_callback turns a thrown exception into the given failure value, keeps only the
 * first exception in the slot it is handed, and reports each failure to the diagnostic sink by
 * label and exception type only, so the message text never reaches the line.
 */
#include "util/c_callback.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/diag.h"

namespace varnholt::util {
namespace {

TEST(CCallback, ThrowBecomesTheFailureValueIsKeptAndReportedByTypeOnly) {
    std::vector<std::string> lines;
    set_diag_sink([&](std::string_view line) { lines.emplace_back(line); });
    std::exception_ptr kept;
    const int value = c_callback("header", &kept, -1, []() -> int {
        throw std::runtime_error("syntax error near 'passphrase=hunter2'");
    });
    // A second throw keeps the first.
    c_callback("body", &kept, [] { throw std::logic_error("second"); });
    EXPECT_EQ(c_callback("fine", &kept, -1, [] { return 7; }), 7);
    // With a null slot the throw is still reported, and a throw of a non-class value is named by
    // its type, here int.
    c_callback("unknown", nullptr, [] { throw 42; });
    set_diag_sink({});

    EXPECT_EQ(value, -1);
    ASSERT_TRUE(kept);
    EXPECT_THROW(std::rethrow_exception(kept), std::runtime_error);
    EXPECT_EQ(lines, (std::vector<std::string>{"[varnholt] header failed: std::runtime_error\n",
                                               "[varnholt] body failed: std::logic_error\n",
                                               "[varnholt] unknown failed: int\n"}));
}

} // namespace
} // namespace varnholt::util
