#pragma once
// Texts from outside (object keys, names, service messages) shown on one line: control and
// invisible characters are written as escapes, so such a text can neither break a line nor hide
// what it says.
#include <string>
#include <string_view>

namespace varnholt::util {

// Tab, line feed, carriage return and NUL as \t \n \r \0; every other C0 control, DEL, C1
// control and invisible formatting character (bidirectional controls, zero-width characters,
// private use, unassigned planes) as \u{hex}; with `quoted`, also " and \ behind a backslash.
// Bytes that are not UTF-8 become U+FFFD first. Everything else is kept as it is.
std::string escape_text(std::string_view text, bool quoted = false);

// Whether the text holds a C0 control character (NUL to U+001F) or DEL.
bool has_control_character(std::string_view text);

} // namespace varnholt::util
