#pragma once
// Ending the process on a start-up failure: one line on standard error, exit status 101.
#include <string_view>

namespace varnholt::shell::app {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_exit(std::string_view line);

} // namespace varnholt::shell::app
