#pragma once
// The application as the desktop sees it: its window class, which the desktop entry matches, and
// its icon, installed in the icon theme under the application's identifier and built in as a
// fallback for a program run from its build tree.
#include <string>

#include <gtk/gtk.h>

#include "app/app_context.h"

namespace varnholt::shell::gtk {

// Opens the display (gtk_init_check) with the program named after the package: the identifier
// is the program name (the first part of X11's WM_CLASS and the Wayland application id, both the
// desktop entry's name) and the product name the window class. False when there is no display.
bool init_gtk_as(const app::PackageInfo& package, int* argc, char*** argv);

// Whether the current icon theme has an icon of that name.
bool icon_in_theme(const std::string& icon_name);

// The built-in image as a pixbuf; the caller unrefs it.
GdkPixbuf* icon_pixbuf(const app::WindowIcon& icon);

} // namespace varnholt::shell::gtk
