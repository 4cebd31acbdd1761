#include "util/escape.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.h"

namespace varnholt::util {
namespace {

bool hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x61c || c == 0x180e ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
           (c >= 0xe000 && c <= 0xf8ff) || (c >= 0xfdd0 && c <= 0xfdef) ||
           (c & 0xfffe) == 0xfffe || (c >= 0xe0000 && c <= 0xe007f) || c >= 0xf0000;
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

std::string escape_text(std::string_view raw, bool quoted) {
    const std::string text = utf8_lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = len == 1   ? lead
                     : len == 2 ? (lead & 0x1f)
                     : len == 3 ? (lead & 0x0f)
                                : (lead & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        if (const std::string_view named = named_escape(c, quoted); !named.empty()) {
            out += named;
        } else if (hidden(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

} // namespace varnholt::util
