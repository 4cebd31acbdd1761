#pragma once
// The packaged description of the application that the shell is built from: package
// information, the one window, the content security policy, the updater's settings, the page's
// capability, the default window icon and the embedded page files. Fixed at build time; built
// once at start-up and never changed.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/permissions.h"
#include "assets/assets.h"
#include "updater/semver.h"
#include "util/json.h"

namespace varnholt::shell::app {

struct PackageInfo {
    std::string product_name; // "Varnholt"
    std::string version_text; // "1.1.3", the version this executable was built as
    updater::SemVer version;
    std::string identifier;   // "gr.quillmoss.varnholt"
    std::string package_name; // "varnholt"
    std::string description;
};

struct WindowConfig {
    std::string label; // "main"
    std::string page;  // "index.html" at the application's own origin
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool visible = true, focus = true, resizable = true, maximizable = true, minimizable = true,
         closable = true, decorations = true, file_drop = true;
    bool fullscreen = false, maximized = false, always_on_top = false;
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>; // RGBA, row by row

// The application's icon artwork at 32 x 32, rendered at build time from the same source as the
// installed icons (packaging/icon.svg).
WindowIcon builtin_window_icon();

// The exception-escape check flags every class with a util::Json member, for throws it finds
// inside the JSON library's own noexcept move and destructor.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ApplicationContext {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::string dev_url;         // development server; plays no part in a release
    std::string csp;             // sent with every page; the shell adds the script hashes
    util::Json updater_settings; // {"active", "dialog", "endpoints", "pubkey"}
    Capability capability;
    WindowIcon default_icon{};
    const assets::AssetTable* assets = nullptr;
};

// The builder: takes the page's files, returns the whole record. Throws only when one of its
// fixed texts fails to parse (a build fault).
ApplicationContext build_application_context(const assets::AssetTable& table);

const WindowConfig* find_window(const ApplicationContext& context, std::string_view label);

// Runs the builder on a thread of its own with an 8 MiB stack and waits for it. A builder that
// fails ends the process at once: one line on standard error, exit status 101. A thread that
// cannot be created ends it with "unable to create thread with 8MiB stack".
ApplicationContext build_on_context_thread(const std::function<ApplicationContext()>& builder);

} // namespace varnholt::shell::app
