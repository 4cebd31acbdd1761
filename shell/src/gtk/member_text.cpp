#include "gtk/member_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "util/utf8.h"

namespace varnholt::shell::gtk {

namespace {

// Unicode's Default_Ignorable_Code_Point: drawn as nothing by a text renderer, so that
// "rep\u034Fort.pdf" (a combining grapheme joiner) or "repo\uFE00rt.pdf" (a variation selector)
// reads "report.pdf". Most are format characters already; the others are letters and marks that
// draw as nothing (Hangul fillers, inherent Khmer vowels, variation selectors, the grapheme
// joiner) and the reserved tag block. GLib has no such property. First and last of each range, in
// order; the page marks from the same list (member-text.tsx).
constexpr std::array<std::pair<char32_t, char32_t>, 17> kDefaultIgnorable{{
    {0x00AD, 0x00AD},
    {0x034F, 0x034F},
    {0x061C, 0x061C},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x206F},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
}};

bool is_default_ignorable(char32_t c) {
    return std::any_of(kDefaultIgnorable.begin(), kDefaultIgnorable.end(),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

} // namespace

bool is_hidden_character(char32_t c) {
    // GLib's character data, as the page's \p{Cc}\p{Cf}\p{Zl}\p{Zp} reads the same Unicode tables.
    switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return is_default_ignorable(c);
    }
}

std::string plain_member_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const util::Utf8Char c = util::utf8_char_at(text, i);
        if (!c.valid) {
            out += "\uFFFD";
        } else if (is_hidden_character(c.code_point)) {
            out += fmt::format("[U+{:04X}]", static_cast<std::uint32_t>(c.code_point));
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

std::string isolated_member_text(std::string_view text) {
    return "\u2068" + plain_member_text(text) + "\u2069";
}

} // namespace varnholt::shell::gtk
