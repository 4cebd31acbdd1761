#include "gtk/member_text.h"

#include <cstdint>

#include <fmt/format.h>
#include <glib.h>

#include "util/utf8.h"

namespace varnholt::shell::gtk {

bool is_hidden_character(char32_t c) {
    // GLib's character data, as the page's \p{Cc}\p{Cf}\p{Zl}\p{Zp} reads the same Unicode tables.
    switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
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
