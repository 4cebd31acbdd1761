/*
 * Checks the hex helpers: to_hex writes each input byte as two lower-case digits, and
 * random_hex(n) returns 2n hex digits that differ across 64 calls.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "util/hex.h"

namespace varnholt::util {
namespace {

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigits) {
    EXPECT_EQ(to_hex(std::string_view()), "");
    EXPECT_EQ(to_hex(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
}

TEST(Hex, RandomHexIsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string hex = random_hex(8);
        ASSERT_EQ(hex.size(), 16u);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        seen.insert(hex);
    }
    // One repeat among the 64 values would shrink the set below 64.
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
} // namespace varnholt::util
