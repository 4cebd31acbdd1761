#pragma once
// Window "main": a GTK window around the web view, with the context's sizes and icon (the themed
// icon of that name when the theme has it, else the built-in image). A close request only hides
// it; its size and position are kept between runs.
#include <filesystem>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "gtk/tray_model.h"
#include "gtk/window_state.h"

namespace varnholt::shell::gtk {

class MainWindow final : public WindowControl {
  public:
    MainWindow(const app::WindowConfig& config, const std::string& icon_name,
               const app::WindowIcon& icon, GtkWidget* content, std::filesystem::path state_file);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* gtk() const { return m_window; }
    const std::string& label() const { return m_label; }
    // The application menu's quit shortcut.
    void set_quit(std::function<void()> quit);

    bool exists() const override { return m_window != nullptr; }
    std::optional<bool> is_visible() const override;
    void show() override;
    void hide() override;
    void unminimize() override;
    void focus() override;

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;
    void schedule_save() noexcept;
    void save_now();

    GtkWindow* m_window = nullptr;
    std::string m_label;
    std::filesystem::path m_state_file;
    WindowGeometry m_geometry;
    guint m_save_source = 0;
    std::function<void()> m_quit;
};

} // namespace varnholt::shell::gtk
