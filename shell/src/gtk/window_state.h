#pragma once
// Size and position of the windows between runs, in one small JSON file (.window-state.json in
// the application's configuration folder), keyed by window label.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::shell::gtk {

struct WindowGeometry {
    int width = 0, height = 0;
    std::optional<int> x, y;
    bool maximized = false;
};

// A monitor's rectangle on the screen.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// A saved geometry as the window may take it on this screen: no smaller than min_width x
// min_height, and without its position when the window would lie off every monitor (a monitor
// unplugged since, or none known), so that it does not open where nobody can see it.
WindowGeometry fit_to_screen(WindowGeometry geometry, int min_width, int min_height,
                             const std::vector<ScreenArea>& monitors);

// nullopt when the file or the window's entry is missing or unreadable.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file,
                                                   std::string_view label);
// Replaces the window's entry, keeping the others, through util::replace_file. Errors: the file
// system's text.
std::expected<void, std::string> save_window_geometry(const std::filesystem::path& file,
                                                      std::string_view label,
                                                      const WindowGeometry& geometry);

// The page's colour theme as last resolved ("light" or "dark"), kept beside the geometry in a file
// of its own so that the window paints it before the page has loaded. nullopt: none saved, or
// the file holds something else.
enum class WindowTheme { Light, Dark };
std::optional<WindowTheme> load_window_theme(const std::filesystem::path& file);
// Errors: the file system's text.
std::expected<void, std::string> save_window_theme(const std::filesystem::path& file,
                                                   WindowTheme theme);

} // namespace varnholt::shell::gtk
