#pragma once
// UTF-8 validation with the exact positions of the first fault, and Unicode White_Space trimming.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::util {

struct Utf8Error {
    std::size_t valid_up_to = 0;          // bytes before the fault that form valid UTF-8
    std::optional<std::size_t> error_len; // length of the invalid sequence; none = cut short
    // "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from
    // index {i}".
    std::string message() const;
};

std::expected<std::string_view, Utf8Error> validate_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The character that starts at byte i (< bytes.size()) and how many bytes it takes. An invalid
// sequence reads as U+FFFD (valid false) of the invalid part's length, the rest of the text when
// it ends inside a character: stepping by `length` reads the text as utf8_lossy would.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = true;
};
Utf8Char utf8_char_at(std::string_view bytes, std::size_t i);

// Trims Unicode White_Space (U+0009–000D, U+0020, U+0085, U+00A0, U+1680, U+2000–200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);
// Longest prefix of at most max_chars scalar values.
std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars);
// Longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// The text with ASCII letters lower-cased and every other byte kept (header names, schemes).
std::string ascii_lower(std::string_view text);

} // namespace varnholt::util
