#pragma once
// Diagnostic lines on standard error: "[varnholt] " + text + "\n" (no second "\n" when the text
// already ends in one), each written with a single write(2) so lines of different threads never
// interleave. Control and invisible characters of the text are written as escapes
// (util/escape.h), so every line is one line whatever its arguments hold. Never put a secret in
// one.
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace varnholt::util {

void diag(std::string_view text);

template <typename... Args> void diagf(fmt::format_string<Args...> f, Args&&... args) {
    diag(fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture the lines instead of writing them; pass an empty function to restore stderr.
// The sink gets each whole line, prefix and final "\n" included, one call at a time.
void set_diag_sink(std::function<void(std::string_view line)> sink);

} // namespace varnholt::util
