/*
 * Validates and walks UTF-8 byte by byte. step_at alone decides what is well-formed, and
 * validate_utf8, utf8_lossy, utf8_char_at and trim_unicode all step through it, so they agree on
 * where each fault starts and how long it is. decode_at is called only on sequences that step_at
 * accepted. The counting and prefix functions look only at continuation bytes and so expect valid
 * text.
 */
#include "util/utf8.h"

#include <fmt/format.h>

namespace varnholt::util {
namespace {

constexpr bool is_continuation(unsigned char b) {
    // Continuation bytes have the form 10xxxxxx.
    return (b & 0xC0) == 0x80;
}

// Result of looking at the sequence that starts at `i`: its length when valid, else the length of
// the invalid part (0 = the text ends inside the character).
struct Step {
    bool valid;
    std::size_t len;
};

// Ranges allowed for the second byte follow the Unicode table of well-formed sequences, so that
// overlong forms, surrogates and values past U+10FFFF are faults of exactly the reported length.
Step step_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {true, 1};
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes C0 and C1 could only start overlong two-byte forms. They, F5–FF and stray
    // continuation bytes fall to the else branch as one-byte faults.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // E0 needs a second byte of A0 or more (anything less is overlong), and ED allows at most
        // 9F, which shuts out surrogates.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        // F0 needs 90 or more (anything less is overlong), and F4 allows at most 8F, which keeps
        // values at or below U+10FFFF.
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {false, 1};
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) {
            // Length 0 only when the text ends before a wrong byte is seen: "\xE2\x82" at the end
            // gives {false, 0}, while "\xE2A" gives {false, 1}.
            return {false, 0};
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            return {false, k};
        }
    }
    return {true, need};
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) {
        return b0;
    }
    // Keeps the lead byte's payload bits (mask 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4). C3 A9
    // gives 0x03 << 6 | 0x29 = 0xE9.
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return c;
}

constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::string Utf8Error::message() const {
    if (error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<std::string_view, Utf8Error> validate_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step st = step_at(bytes, i);
        if (!st.valid) {
            Utf8Error e;
            e.valid_up_to = i;
            if (st.len != 0) {
                // error_len stays empty for a sequence cut short by the end of the text, which
                // message() reports as incomplete.
                e.error_len = st.len;
            }
            return std::unexpected(e);
        }
        i += st.len;
    }
    return bytes;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step st = step_at(bytes, i);
        if (st.valid) {
            out.append(bytes.substr(i, st.len));
            i += st.len;
        } else {
            out += "\xEF\xBF\xBD";
            // A truncated tail becomes a single U+FFFD and ends the loop.
            i = st.len == 0 ? bytes.size() : i + st.len;
        }
    }
    return out;
}

Utf8Char utf8_char_at(std::string_view bytes, std::size_t i) {
    const Step st = step_at(bytes, i);
    if (!st.valid) {
        // For a truncated tail the length covers the rest of the text, so stepping by it lands
        // exactly at the end.
        return {U'\uFFFD', st.len == 0 ? bytes.size() - i : st.len, false};
    }
    return {decode_at(bytes, i, st.len), st.len, true};
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Step st = step_at(text, begin);
        if (!st.valid || !is_white_space(decode_at(text, begin, st.len))) {
            break;
        }
        begin += st.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Backs up over continuation bytes to a probable character start, never past begin. The
        // forward step must then end exactly at `end`, so stray continuation bytes or a bad
        // sequence stop the trim.
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const Step st = step_at(text, start);
        if (!st.valid || start + st.len != end || !is_white_space(decode_at(text, start, st.len))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // Counts the bytes that are not continuations, which equals the number of scalar values
        // only for valid text.
        n += !is_continuation(static_cast<unsigned char>(c));
    }
    return n;
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
        // One lead byte plus its following continuation bytes make one character.
        ++i;
        while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
    }
    return text.substr(0, i);
}

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t cut = max_bytes;
    // Safe to read text[cut] because size > max_bytes. It backs off to a character start, so a
    // split character is dropped whole: "aé" (61 C3 A9) with max 2 gives "a".
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) {
        --cut;
    }
    return text.substr(0, cut);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A–Z change; bytes of 0x80 and above are left as they are, so multibyte UTF-8
        // survives untouched.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace varnholt::util
