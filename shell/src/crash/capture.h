#pragma once
// The half of crash reporting that runs inside a crash: a fatal signal or an uncaught exception
// becomes one event file in the spool directory, written with async-signal-safe calls only. The
// event carries the signal or exception type, code addresses, release and environment: never a
// message text, path, argument or environment value, so no secret can slip in. Everything the
// handlers need is prepared when they are installed, so that in a crash they only copy bytes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnholt::shell::crash {

// Installs the handlers of fatal signals and of std::terminate, writing into spool_dir (which
// exists); at most once per process. Errors: "crash reporting already started", "crash spool
// path too long".
std::expected<void, std::string> install_crash_capture(const std::filesystem::path& spool_dir,
                                                       std::string_view release,
                                                       std::string_view environment);

// Whether a spool entry (finished or not) is the one this process writes when it crashes: its
// own sender must neither remove it nor send it, since a crash can finish the event while the
// sender is reading the folder and end the process before the send is answered.
bool is_this_runs_event(const std::filesystem::path& path);

} // namespace varnholt::shell::crash
