#include "util/escape.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.h"

namespace varnholt::util {
namespace {

// The mask test catches the noncharacters U+xFFFE and U+xFFFF in every plane. c >= 0xf0000 covers
// all of planes 15 and 16.
bool hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
           (c >= 0xe000 && c <= 0xf8ff) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe ||
           (c >= 0xe0000 && c <= 0xe007f) || c >= 0xf0000;
}

// The escape of one character, or nothing when it stands as it is.
std::string_view named_escape(char32_t c, bool quoted) {
    switch (c) {
    case U'\t':
        return "\\t";
    case U'\n':
        return "\\n";
    case U'\r':
        return "\\r";
    case U'\0':
        return "\\0";
    case U'"':
        return quoted ? "\\\"" : "";
    case U'\\':
        return quoted ? "\\\\" : "";
    default:
        return "";
    }
}

} // namespace

std::string escape_text(std::string_view text, bool quoted) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = utf8_char_at(text, i);
        if (!ch.valid) {
            out += "\xEF\xBF\xBD"; // U+FFFD, which stands as it is
        } else if (const std::string_view named = named_escape(ch.code_point, quoted);
                   !named.empty()) {
            out += named;
        } else if (hidden(ch.code_point)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code_point));
        } else {
            out.append(text, i, ch.length);
        }
        i += ch.length;
    }
    return out;
}

bool has_control_character(std::string_view text) {
    // Bytes are tested one at a time, which cannot misfire inside UTF-8, because multi-byte
    // sequences use only bytes of 0x80 and above. As a result, C1 controls are not reported here.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

} // namespace varnholt::util
