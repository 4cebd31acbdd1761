#pragma once
// Crash-report consent: telemetry.txt in the application's configuration folder, "on" or "off".
// Read and written directly on the calling thread; never touches the connection or the bucket.
#include <filesystem>
#include <optional>
#include <string>

#include "session/command_result.h"

namespace varnholt::session {

// The consent file's path; nullopt when there is no home directory.
std::optional<std::filesystem::path> telemetry_consent_path();

// The file's text trimmed of Unicode white space; "" when there is no path, no file, or the file
// is not UTF-8. Never fails. Crash reporting starts only when this is exactly "on".
std::string read_telemetry_consent();

// Commands. get_telemetry: read_telemetry_consent as a JSON string, never fails.
// set_telemetry: value must be exactly "on" or "off" ("invalid consent value"); "no config dir"
// without a home; creates the folder chain and writes the value in place, no line end; a
// file-system failure replies with its description. Replies null.
CommandOutcome get_telemetry();
CommandOutcome set_telemetry(const std::string& value);

} // namespace varnholt::session
