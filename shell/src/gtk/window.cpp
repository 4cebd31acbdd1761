/*
 * A GTK top-level window set up from WindowConfig that restores and saves its own geometry. The
 * constructor applies the config, loads any saved geometry fitted to the current monitors, sets
 * the icon and connects the signals. Configure and state events update m_geometry and schedule a
 * save one second later, so a burst of events gives one write. hide saves at once. Closing the
 * window only hides it.
 */
#include "gtk/window.h"

#include <vector>

#include "gtk/icon.h"
#include "util/c_callback.h"
#include "util/diag.h"

namespace varnholt::shell::gtk {
namespace {

// Monitor rectangles in display coordinates; empty when there is no default display.
std::vector<ScreenArea> monitor_areas() {
    std::vector<ScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    const int n = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        areas.push_back({r.x, r.y, r.width, r.height});
    }
    return areas;
}

} // namespace

MainWindow::MainWindow(const app::WindowConfig& config, const std::string& icon_name,
                       const app::WindowIcon& icon, GtkWidget* content,
                       std::filesystem::path state_file)
    : m_label(config.label), m_state_file(std::move(state_file)) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, config.title.c_str());
    gtk_window_set_role(m_window, config.label.c_str());
    gtk_window_set_resizable(m_window, config.resizable);
    gtk_window_set_decorated(m_window, config.decorations);
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    m_geometry.width = static_cast<int>(config.width);
    m_geometry.height = static_cast<int>(config.height);
    // The saved geometry replaces the configured size only when it loads, and it is fitted to the
    // minimum size and the monitors first.
    if (auto saved = load_window_geometry(m_state_file, m_label)) {
        m_geometry = fit_to_screen(*saved, static_cast<int>(config.min_width),
                                   static_cast<int>(config.min_height), monitor_areas());
    }
    gtk_window_set_default_size(m_window, m_geometry.width, m_geometry.height);
    // The window is moved only when both coordinates are known; otherwise the window manager
    // places it.
    if (m_geometry.x && m_geometry.y) {
        gtk_window_move(m_window, *m_geometry.x, *m_geometry.y);
    }
    if (m_geometry.maximized) {
        gtk_window_maximize(m_window);
    }

    if (icon_in_theme(icon_name)) {
        gtk_window_set_icon_name(m_window, icon_name.c_str());
    } else {
        GdkPixbuf* pixbuf = icon_pixbuf(icon);
        gtk_window_set_icon(m_window, pixbuf);
        g_object_unref(pixbuf);
    }

    gtk_container_add(GTK_CONTAINER(m_window), content);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(m_window));
        if (config.focus) {
            gtk_window_present(m_window);
        }
    }
}

MainWindow::~MainWindow() {
    // Removes a pending save timer, which would otherwise fire with a pointer to a destroyed
    // window.
    if (m_save_source != 0) {
        g_source_remove(m_save_source);
    }
}

void MainWindow::set_quit(std::function<void()> quit) {
    m_quit = std::move(quit);
    GtkAccelGroup* accel = gtk_accel_group_new();
    // Ctrl+Q runs m_quit through a window accelerator group. The closure holds this without owning
    // it, and returning TRUE consumes the key.
    GClosure* closure =
        g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                      gpointer self) noexcept -> gboolean {
                           auto* w = static_cast<MainWindow*>(self);
                           util::c_callback("quit shortcut", nullptr, [&] {
                               if (w->m_quit) {
                                   w->m_quit();
                               }
                           });
                           return TRUE;
                       }),
                       this, nullptr);
    gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
    gtk_window_add_accel_group(m_window, accel);
    // The window keeps its own reference to the group once it is added, so the local reference is
    // dropped.
    g_object_unref(accel);
}

std::optional<bool> MainWindow::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
}

void MainWindow::show() {
    gtk_widget_show(GTK_WIDGET(m_window));
}

void MainWindow::hide() {
    // Saves before hiding, because save_now skips a window that is not visible.
    save_now();
    gtk_widget_hide(GTK_WIDGET(m_window));
}

void MainWindow::unminimize() {
    gtk_window_deiconify(m_window);
}

void MainWindow::focus() {
    gtk_window_present(m_window);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
    // Closing only hides: the page stays loaded and the program lives on in the tray.
    util::c_callback("window close", nullptr, [&] { static_cast<MainWindow*>(self)->hide(); });
    // TRUE stops the default handler, which would destroy the window.
    return TRUE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept {
    auto* w = static_cast<MainWindow*>(self);
    // While maximized, the last unmaximized position and size are kept, so a later save records
    // where the window returns on restore.
    if (!w->m_geometry.maximized) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(w->m_window, &x, &y);
        gtk_window_get_size(w->m_window, &width, &height);
        w->m_geometry.x = x;
        w->m_geometry.y = y;
        w->m_geometry.width = width;
        w->m_geometry.height = height;
    }
    w->schedule_save();
    return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept {
    auto* w = static_cast<MainWindow*>(self);
    // Only the maximized bit is stored; other state changes still schedule a save.
    w->m_geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->schedule_save();
    return FALSE;
}

void MainWindow::schedule_save() noexcept {
    // Only one timer is pending at a time. Events within that second fold into one save, which
    // writes the latest m_geometry.
    if (m_save_source != 0) {
        return;
    }
    m_save_source = g_timeout_add_seconds(
        1,
        [](gpointer self) noexcept -> gboolean {
            auto* w = static_cast<MainWindow*>(self);
            // Cleared first because returning G_SOURCE_REMOVE ends the source, so the id would be
            // stale, and the next event can schedule again.
            w->m_save_source = 0;
            util::c_callback("window state save", nullptr, [&] { w->save_now(); });
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindow::save_now() {
    // An empty state file path turns saving off; a hidden window is not saved.
    if (m_state_file.empty() || !gtk_widget_get_visible(GTK_WIDGET(m_window))) {
        return;
    }
    if (auto saved = save_window_geometry(m_state_file, m_label, m_geometry); !saved) {
        util::diagf("window state not saved: {}", saved.error());
    }
}

} // namespace varnholt::shell::gtk
