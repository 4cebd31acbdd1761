#pragma once
// The running program's own file, ending it and restarting it. The path is resolved once at
// start-up: after an update has renamed the new release over it, /proc/self/exe names the old,
// deleted file, while the recorded path names the new one.
#include <filesystem>
#include <string>
#include <vector>

namespace varnholt::shell::app {

// The real path (symbolic links resolved) of /proc/self/exe; /proc/self/exe itself when that
// cannot be resolved (the file was already removed).
std::filesystem::path running_executable();

// Ends the process with status 0 (the tray's quit, the window's quit shortcut, the driver closing
// the page). Nothing is released on the way out: checked-out files stay locked in the bucket.
[[noreturn]] void quit_program();

// Replaces the process with `executable` run with `argv` (argv[0] included). Returns only on
// failure, with "restart failed: {reason}".
std::string restart_program(const std::filesystem::path& executable,
                            const std::vector<std::string>& argv);

} // namespace varnholt::shell::app
