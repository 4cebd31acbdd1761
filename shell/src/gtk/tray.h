#pragma once
// The tray icon "main-tray" on the desktop's status-notifier tray, rendering the menu model of
// tray_model.h. The tray protocol delivers no primary click on the icon, so the show/hide toggle
// sits on the indicator's secondary activation (a middle click on most trays).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "gtk/tray_model.h"
#include "platform/tray_menu.h"

typedef struct _AppIndicator AppIndicator;

namespace varnholt::shell::gtk {

class Tray final : public platform::TrayMenuHook {
  public:
    Tray(TrayActions actions, std::filesystem::path icon_dir);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The setup step: builds the icon with the first menu. The icon is the themed icon of that
    // name when the theme has it, else the built-in image when there is one; without either, or
    // when the image cannot be written, the icon has none.
    std::expected<void, std::string> build(const std::string& icon_name,
                                           const app::WindowIcon* icon);

    std::expected<void, std::string>
    update_tray_menu(const std::vector<platform::TrayItem>& items) override;

    const TrayMenu& current_menu() const { return m_model; }
    // A click on a menu item, as the tray reports it.
    void activate(const std::string& id);

  private:
    GtkWidget* render(const TrayMenu& model);

    TrayActions m_actions;
    std::filesystem::path m_icon_dir;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    TrayMenu m_model;
};

} // namespace varnholt::shell::gtk
