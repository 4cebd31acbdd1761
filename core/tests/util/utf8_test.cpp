/*
 * Tests the UTF-8 helpers. validate_utf8 reports where the first bad sequence starts and how long
 * it is, and utf8_lossy replaces each bad sequence with one U+FFFD. trim_unicode strips Unicode
 * white space from both ends, and the count and prefix functions work on whole characters.
 * escape_text is also checked to step through the same character boundaries as utf8_lossy.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include "util/escape.h"

namespace varnholt::util {
namespace {

TEST(Utf8, ValidationReportsFirstFaultWithExactText) {
    struct Case {
        std::string bytes;
        const char* message; // nullptr = valid
    } cases[] = {
        {"", nullptr},
        {"plain \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", nullptr},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 1"},         // overlong
        {"a\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // overlong
        {"a\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // surrogate
        {"a\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"}, // > U+10FFFF
        {"a\xf5\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 0"},
        {"xy\xf0\x9f\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 2"},
        {"\xc3\xa9\xc3", "incomplete utf-8 byte sequence from index 2"},
        {"abc\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 3"},
        {"\xe2\x82\xac\xe2\x82", "incomplete utf-8 byte sequence from index 3"},
        {"\xff\xc3", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    // A bad lead byte, an overlong form, a surrogate or a value past the maximum is invalid from
    // its first byte, so its length is 1. A correct prefix cut short by an ASCII byte counts its
    // own length, 2 or 3. Input that ends inside a sequence is reported as incomplete, with no
    // length.
    for (const auto& c : cases) {
        auto r = validate_utf8(c.bytes);
        if (c.message == nullptr) {
            EXPECT_TRUE(r) << c.bytes;
        } else {
            ASSERT_FALSE(r) << c.message;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    // valid_up_to counts the bytes before the fault. error_len is empty when the input ends
    // mid-sequence, and message() then uses the incomplete wording.
    auto r = validate_utf8("\xe2\x82");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().valid_up_to, 0u);
    EXPECT_FALSE(r.error().error_len);
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
    const std::string fffd = "\xef\xbf\xbd";
    EXPECT_EQ(utf8_lossy("ok \xc3\xa9"), "ok \xc3\xa9");
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a" + fffd + "b");
    EXPECT_EQ(utf8_lossy("\xe2\x82"
                         "A"),
              fffd + "A");
    // Each byte of an overlong pair is invalid on its own and gets its own replacement, whereas a
    // truncated three-byte prefix yields only one.
    EXPECT_EQ(utf8_lossy("\xc0\xaf"), fffd + fffd);
    EXPECT_EQ(utf8_lossy("x\xf0\x9f\x98"), "x" + fffd);
    // The escaper steps through the same characters: invalid bytes never hide an escape.
    for (const char* raw : {"a\xff\n", "\xe2\x82\x1b", "\xc0\xaf\xed\xa0\x80\t", "x\xf0\x9f\x98"}) {
        // The escaper must group invalid bytes into the same runs as utf8_lossy, and still escape
        // the control byte that follows them.
        EXPECT_EQ(escape_text(raw), escape_text(utf8_lossy(raw))) << raw;
    }
    EXPECT_EQ(escape_text("\xe2\x82\x1b"), fffd + "\\u{1b}");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\r\n on \n", "on"},
        {"\xe3\x80\x80", ""}, // U+3000 alone
        {"\xc2\xa0\xe2\x80\xaf"
         "a b\xe2\x80\xa8\xc2\x85",
         "a b"},                                                    // NBSP, U+202F, U+2028, U+0085
        {"\xe1\x9a\x80x\xe2\x81\x9f", "x"},                         // U+1680, U+205F
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"}, // U+200B is not white space
        {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                         // nor is the BOM
        {"\x0b\x0c x \x1c", "x \x1c"},                              // U+001C is not either
        {"", ""},
    };
    // Only Unicode white space is trimmed, including the ASCII controls 9 to 13 and the listed
    // wide spaces; zero-width space, the BOM and U+001C are kept. Inner spaces are never touched.
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
    }
}

TEST(Utf8, CountsAndCutsOnCharacterBoundaries) {
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; // a é € 😀: 1+2+3+4 bytes
    // Counts characters, not bytes: ten bytes make four characters.
    EXPECT_EQ(utf8_char_count(s), 4u);
    EXPECT_EQ(utf8_char_count(""), 0u);
    EXPECT_EQ(utf8_prefix_chars(s, 0), "");
    EXPECT_EQ(utf8_prefix_chars(s, 2), "a\xc3\xa9");
    EXPECT_EQ(utf8_prefix_chars(s, 4), s);
    // Asking for more characters than exist returns the whole string.
    EXPECT_EQ(utf8_prefix_chars(s, 9), s);
    const char* cuts[] = {"",
                          "a",
                          "a",
                          "a\xc3\xa9",
                          "a\xc3\xa9",
                          "a\xc3\xa9",
                          "a\xc3\xa9\xe2\x82\xac",
                          "a\xc3\xa9\xe2\x82\xac",
                          "a\xc3\xa9\xe2\x82\xac",
                          "a\xc3\xa9\xe2\x82\xac"};
    for (std::size_t n = 0; n < 10; ++n) {
        // For each byte limit n, the cut keeps only whole characters that fit. n=2 keeps just "a",
        // because the second character needs bytes 1 and 2, and n=6 keeps the first three
        // characters exactly.
        EXPECT_EQ(utf8_prefix_bytes(s, n), cuts[n]) << n;
    }
    EXPECT_EQ(utf8_prefix_bytes(s, 10), s);
    // A limit at or past the ten-byte length returns the string unchanged.
    EXPECT_EQ(utf8_prefix_bytes(s, 100), s);
}

} // namespace
} // namespace varnholt::util
