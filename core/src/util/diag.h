#pragma once
// Diagnostic lines on standard error: "[varnholt] " + text + "\n", each written with a single
// write(2) so lines of different threads never interleave. Never put a secret in one.
#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace varnholt::util {

void diag(std::string_view text);

template <typename... Args> void diagf(fmt::format_string<Args...> f, Args&&... args) {
    diag(fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture the lines instead of writing them; pass an empty function to restore stderr.
void set_diag_sink(std::function<void(std::string_view line)> sink);

}  // namespace varnholt::util
