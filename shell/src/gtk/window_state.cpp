/*
 * Reads and writes the saved window geometry and the saved colour theme. Geometry lives in one
 * JSON object keyed by window label. A save reads the whole file, replaces one entry and rewrites
 * it through util::replace_file, so the other windows' entries survive. Loading is forgiving: a
 * missing, unreadable or malformed file counts as empty, and bad numbers drop the entry or its
 * position instead of failing. The theme is a separate one-line text file.
 */
#include "gtk/window_state.h"

#include <algorithm>
#include <expected>
#include <fstream>
#include <sstream>

#include "util/files.h"
#include "util/json.h"

namespace varnholt::shell::gtk {
namespace {

// Any failure yields an empty object: no file, invalid JSON, or a top-level value that is not an
// object. A save after a corrupt file then starts over instead of failing.
util::Json read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return util::Json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = util::parse_json_strict(text.str());
    return parsed && parsed->is_object() ? *parsed : util::Json::object();
}

std::optional<int> int_member(const util::Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    const auto v = it->get<long long>();
    // Values outside ±1,000,000 count as absent, which also keeps the cast to int in range; a
    // stored 5000000 reads as missing.
    if (v < -1000000 || v > 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

} // namespace

WindowGeometry fit_to_screen(WindowGeometry geometry, int min_width, int min_height,
                             const std::vector<ScreenArea>& monitors) {
    geometry.width = std::max(geometry.width, min_width);
    geometry.height = std::max(geometry.height, min_height);
    // Only a complete position is tested. The sums are made in long long so that a large x plus
    // width cannot overflow int.
    if (geometry.x && geometry.y) {
        const long long left = *geometry.x, top = *geometry.y;
        const long long right = left + geometry.width, bottom = top + geometry.height;
        const bool seen = std::ranges::any_of(monitors, [&](const ScreenArea& m) {
            // Strict comparisons mean a window that only touches a monitor's edge is not seen.
            // Example: x 3000 with width 800 against one monitor at 0 with width 1920 gives 3000 <
            // 1920 false, so the position is dropped. With an empty monitor list the position is
            // always dropped.
            return left < static_cast<long long>(m.x) + m.width && m.x < right &&
                   top < static_cast<long long>(m.y) + m.height && m.y < bottom;
        });
        if (!seen) {
            geometry.x.reset();
            geometry.y.reset();
        }
    }
    return geometry;
}

std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file,
                                                   std::string_view label) {
    const util::Json all = read_all(file);
    auto it = all.find(std::string(label));
    if (it == all.end() || !it->is_object()) {
        return std::nullopt;
    }
    WindowGeometry g;
    auto w = int_member(*it, "width");
    auto h = int_member(*it, "height");
    // Both sizes must be present and positive, otherwise the whole entry is ignored.
    if (!w || !h || *w <= 0 || *h <= 0) {
        return std::nullopt;
    }
    g.width = *w;
    g.height = *h;
    g.x = int_member(*it, "x");
    g.y = int_member(*it, "y");
    // A position with only one valid coordinate is discarded as a pair.
    if (!g.x || !g.y) {
        g.x.reset();
        g.y.reset();
    }
    auto m = it->find("maximized");
    // Anything but a literal true, including a missing key or a number, means not maximized.
    g.maximized = m != it->end() && m->is_boolean() && m->get<bool>();
    return g;
}

std::expected<void, std::string> save_window_geometry(const std::filesystem::path& file,
                                                      std::string_view label,
                                                      const WindowGeometry& geometry) {
    // The existing file is read first so other labels' entries are kept.
    util::Json all = read_all(file);
    util::Json entry = util::Json::object();
    entry["width"] = geometry.width;
    entry["height"] = geometry.height;
    if (geometry.x && geometry.y) {
        entry["x"] = *geometry.x;
        entry["y"] = *geometry.y;
    }
    entry["maximized"] = geometry.maximized;
    all[std::string(label)] = entry;
    std::error_code ec;
    // A failure here only sets ec, which is not looked at; the write below is what reports an
    // error.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto written = util::replace_file(file, all.dump(2)); !written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

std::optional<WindowTheme> load_window_theme(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // Only the first line counts: an empty file gives nullopt, and "dark\n" reads as "dark"
    // because getline drops the newline.
    if (!in || !std::getline(in, text)) {
        return std::nullopt;
    }
    if (text == "dark") {
        return WindowTheme::Dark;
    }
    if (text == "light") {
        return WindowTheme::Light;
    }
    return std::nullopt;
}

std::expected<void, std::string> save_window_theme(const std::filesystem::path& file,
                                                   WindowTheme theme) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto written = util::replace_file(file, theme == WindowTheme::Dark ? "dark\n" : "light\n");
    if (!written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

} // namespace varnholt::shell::gtk
