#include "gtk/icon.h"

namespace varnholt::shell::gtk {

bool init_gtk_as(const app::PackageInfo& package, int* argc, char*** argv) {
    // Set before gtk_init, which otherwise takes argv[0]; the class after it, which otherwise
    // makes it from the program name.
    g_set_prgname(package.identifier.c_str());
    if (!gtk_init_check(argc, argv)) {
        return false;
    }
    gdk_set_program_class(package.product_name.c_str());
    return true;
}

bool icon_in_theme(const std::string& icon_name) {
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name.c_str()) != FALSE;
}

GdkPixbuf* icon_pixbuf(const app::WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::kIconSize, app::kIconSize, app::kIconSize * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace varnholt::shell::gtk
