/*
 * Reveals a path in the desktop's file manager. It first asks a file manager already on the
 * session bus to show the item, then falls back to running xdg-open on the containing folder.
 */
#include "gtk_reveal.h"

#include <gio/gio.h>

namespace varnholt::shell {

std::expected<void, std::string> DesktopReveal::reveal(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);

    GError* error = nullptr;
    // Bus and call errors are not recorded; any failure simply falls through to xdg-open.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        // The path goes as a one-element URI array with an empty startup id. NO_AUTO_START leaves
        // a file manager that is not running unstarted, and the call waits up to 10 seconds.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
        g_object_unref(bus);
        if (result != nullptr) {
            g_variant_unref(result);
            g_free(uri);
            return {};
        }
    }
    g_free(uri);

    // No file manager on the bus: open the folder and wait for the opener, whatever it answers.
    gchar* dir = g_path_get_dirname(path.c_str());
    const gchar* argv[] = {"xdg-open", dir, nullptr};
    gint status = 0;
    const gboolean ran =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, nullptr, &status, &error);
    g_free(dir);
    // Only a failure to start xdg-open is an error; its exit status is never read.
    if (!ran) {
        std::string text = error ? error->message : "xdg-open could not be started";
        if (error) {
            g_error_free(error);
        }
        return std::unexpected(text);
    }
    return {};
}

} // namespace varnholt::shell
