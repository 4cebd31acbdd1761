#pragma once
// Texts that members of the workspace wrote (file names above all), as the shell draws them in
// plain text: the tray menu and desktop notices. Such a text can lie about itself (a right-to-left
// override makes "invoice_2026\u202Efdp.sh" read as a PDF, zero-width characters make different
// names read alike, a line break adds a line), so every control, format or default-ignorable
// character in it is drawn as the marker the page shows for it, in its plain form "[U+202E]". Only
// the drawing
// changes: the stored text is never touched.
#include <string>
#include <string_view>

namespace varnholt::shell::gtk {

// C0 and C1 controls, format characters (bidi embeddings, overrides, isolates and marks,
// zero-width spaces and joiners, the byte-order mark, the soft hyphen, tags), line and paragraph
// separators, and Unicode's default-ignorable characters (variation selectors, the combining
// grapheme joiner, Hangul fillers, …): the characters drawn as markers.
bool is_hidden_character(char32_t c);

// The text with each hidden character as "[U+XXXX]" (four hexadecimal digits at least, capitals).
// Invalid UTF-8 reads as U+FFFD.
std::string plain_member_text(std::string_view text);

// plain_member_text between a first-strong isolate and its end (U+2068 … U+2069), so that a name
// of right-to-left letters cannot reorder the shell's own words around it.
std::string isolated_member_text(std::string_view text);

} // namespace varnholt::shell::gtk
