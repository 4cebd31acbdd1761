/*
 * Shows a file in the desktop's file manager, falling back to opening its folder.
 * DesktopRevealLauncher::reveal checks the path, makes it absolute, turns it into a file URI and
 * asks its DesktopOpener to show the item; if that fails, it logs the reason and asks the opener
 * to open the parent folder instead. GioDesktopOpener carries out both requests with GIO: a
 * ShowItems call to the FileManager1 service on the session bus, and launching the default
 * application for a folder URI. gio_desktop_opener hands out one shared static instance, and every
 * failure comes back as a string.
 */
#include "platform/reveal_launcher.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "util/diag.h"
#include "util/try.h"

namespace varnholt::platform {

namespace fs = std::filesystem;

namespace {

// Starting a file manager through bus activation can take a few seconds on a cold desktop.
constexpr int kShowItemsTimeoutMs = 10'000;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of error and frees it; a null error, or one without a message, yields the
// fallback.
std::string error_text(GError* error, const char* fallback) {
    const ErrorPtr owned(error);
    return owned && owned->message ? std::string(owned->message) : std::string(fallback);
}

std::expected<std::string, std::string> file_uri(const fs::path& absolute) {
    GError* error = nullptr;
    // GLib refuses relative paths here, which is why reveal makes the path absolute first.
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (uri == nullptr) {
        return std::unexpected(error_text(error, "cannot make a URI of the path"));
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

class GioDesktopOpener final : public DesktopOpener {
  public:
    std::expected<void, std::string> show_items(const std::string& uri) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            return std::unexpected(error_text(error, "no session bus"));
        }
        const gchar* uris[] = {uri.c_str(), nullptr};
        // The variant packs the one URI as a string array, followed by an empty startup id.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
        g_object_unref(bus);
        if (result == nullptr) {
            return std::unexpected(error_text(error, "ShowItems failed"));
        }
        g_variant_unref(result);
        return {};
    }

    std::expected<void, std::string> open_folder(const std::string& uri) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            return {};
        }
        // Like a file manager shown a missing folder: its complaint is not the command's failure.
        const bool missing =
            error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
        std::string text = error_text(error, "no application opens the folder");
        // A not-found error is only logged, and the call reports success.
        if (missing) {
            util::diagf("Reveal: {}", text);
            return {};
        }
        return std::unexpected(std::move(text));
    }
};

} // namespace

DesktopOpener& gio_desktop_opener() {
    static GioDesktopOpener opener;
    return opener;
}

DesktopRevealLauncher::DesktopRevealLauncher(DesktopOpener& opener) : m_opener(opener) {}

std::expected<void, std::string> DesktopRevealLauncher::reveal(const std::string& path) {
    // A null byte would cut the path short once it is passed to GLib as a C string, so it is
    // refused before anything else.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(std::string("file path contains a null byte"));
    }
    if (path.empty()) {
        util::diag("Reveal: empty path, nothing to show");
        return {};
    }
    std::error_code ec;
    // A relative path is resolved against the current working directory.
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    auto uri = VARNHOLT_TRY(file_uri(absolute));
    auto shown = m_opener.show_items(uri);
    if (shown) {
        return {};
    }
    util::diagf("Reveal: file manager not reachable ({}); opening the folder", shown.error());
    // For example, /work/plan.txt falls back to opening /work.
    auto folder = VARNHOLT_TRY(file_uri(absolute.parent_path()));
    return m_opener.open_folder(folder);
}

} // namespace varnholt::platform
