#pragma once
// Where things live on Linux. The one place that knows the directory layout.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varnholt::util {

// HOME when set and not empty, else the user database entry's home when that is not empty.
std::optional<std::filesystem::path> home_dir();
// ~/.varnholt: config.json and the default workspace directory.
std::optional<std::filesystem::path> varnholt_dir();
// $XDG_CONFIG_HOME when absolute (else ~/.config) + "/varnholt": the consent file telemetry.txt.
std::optional<std::filesystem::path> app_config_dir();
// $XDG_DATA_HOME when absolute (else ~/.local/share) + "/varnholt": web view data, crash spool.
// All four are nullopt when no home directory is known (and, for the last two, no XDG value).
std::optional<std::filesystem::path> app_data_dir();

} // namespace varnholt::util
