#pragma once
// Size and position of the windows between runs, in one small JSON file (.window-state.json in
// the application's configuration folder), keyed by window label.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::shell {

struct WindowGeometry {
    int width = 0, height = 0;
    std::optional<int> x, y;
    bool maximized = false;
};

// nullopt when the file or the window's entry is missing or unreadable.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file,
                                                   std::string_view label);
// Replaces the window's entry, keeping the others; written to a temporary file beside it and
// renamed over it. Errors: the file system's text.
std::expected<void, std::string> save_window_geometry(const std::filesystem::path& file,
                                                      std::string_view label,
                                                      const WindowGeometry& geometry);

// Writes bytes to "." + name + ".tmp" beside the target and renames it over the target.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view bytes);

} // namespace varnholt::shell
