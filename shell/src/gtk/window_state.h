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
// Replaces the window's entry, keeping the others, through util::replace_file. Errors: the file
// system's text.
std::expected<void, std::string> save_window_geometry(const std::filesystem::path& file,
                                                      std::string_view label,
                                                      const WindowGeometry& geometry);

} // namespace varnholt::shell
