/*
 * Puts the tray icon on the desktop and turns a TrayMenu model into the GTK menu it shows. build
 * chooses the icon, either the themed name or a PNG written to m_icon_dir, and then renders the
 * first menu. update_tray_menu renders a new menu for each update and hands it to the indicator.
 * After each menu is set, attach_toggle copies accelerators into the exported items and hides the
 * toggle item. Every click comes back through activate: the toggle goes to the icon-click logic,
 * and every other id goes to on_tray_menu_event.
 */
#include "gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>

#include "gtk/icon.h"
#include "util/c_callback.h"
#include "util/diag.h"

namespace varnholt::shell::gtk {
namespace {

// The leading control byte keeps this id from matching any id built in tray_model.cpp, all of
// which begin with a letter.
constexpr const char* kToggleId = "\x01toggle";

// Handler data for one menu item, so a click reaches this Tray with the model's id; the signal
// connection owns it.
struct ItemData {
    Tray* tray;
    std::string id;
};

// Draws only "CmdOrCtrl+" accelerators, as Ctrl plus the key named after the prefix; any other
// form is skipped.
void show_accelerator(GtkWidget* item, const std::string& accelerator) {
    // "CmdOrCtrl+R" and the like: shown beside the label; the tray itself binds no keys.
    constexpr std::string_view kPrefix = "CmdOrCtrl+";
    if (!std::string_view(accelerator).starts_with(kPrefix)) {
        return;
    }
    const std::string key = accelerator.substr(kPrefix.size());
    // A single character is lowercased so that it names the unshifted key ("R" to "r"); an unknown
    // name gives GDK_KEY_VoidSymbol and nothing is drawn. The temporary string lives until the end
    // of the full expression, so its c_str stays valid during the call.
    const guint keyval = gdk_keyval_from_name(
        key.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(key[0]))).c_str()
                        : key.c_str());
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (keyval != GDK_KEY_VoidSymbol && GTK_IS_ACCEL_LABEL(child)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), keyval, GDK_CONTROL_MASK);
    }
}

// The item that the dbusmenu GTK parser cached on the widget when the menu was exported; null if
// the widget has not been exported.
DbusmenuMenuitem* exported_item(GtkWidget* widget) {
    return static_cast<DbusmenuMenuitem*>(
        g_object_get_data(G_OBJECT(widget), "dbusmenu-gtk-parser-cached-item"));
}

// The tray hosts show an item's shortcut only from its exported "shortcut" property.
void export_accelerators(GtkWidget* menu) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next) {
        auto* widget = GTK_WIDGET(c->data);
        const auto* accel =
            static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "varnholt-accel"));
        DbusmenuMenuitem* exported = exported_item(widget);
        constexpr std::string_view kPrefix = "CmdOrCtrl+";
        if (accel == nullptr || exported == nullptr ||
            !std::string_view(accel).starts_with(kPrefix)) {
            continue;
        }
        const std::string key(std::string_view(accel).substr(kPrefix.size()));
        // One key combination made of "Control" and the text after the prefix, wrapped in the
        // array of combinations the property takes; "CmdOrCtrl+Q" becomes [["Control", "Q"]].
        const gchar* combo[] = {"Control", key.c_str(), nullptr};
        GVariant* one = g_variant_new_strv(combo, -1);
        GVariant* all = g_variant_new_array(G_VARIANT_TYPE("as"), &one, 1);
        dbusmenu_menuitem_property_set_variant(exported, DBUSMENU_MENUITEM_PROP_SHORTCUT, all);
    }
    // Frees only the list; the widgets stay owned by the menu.
    g_list_free(children);
}

// Hides the toggle from the tray hosts once the indicator has exported the menu.
void attach_toggle(AppIndicator* indicator, GtkWidget* menu) {
    // Must follow app_indicator_set_menu: before export exported_item returns null, so no
    // shortcuts would be set and the toggle would stay visible.
    export_accelerators(menu);
    auto* toggle = GTK_WIDGET(g_object_get_data(G_OBJECT(menu), "varnholt-toggle"));
    app_indicator_set_secondary_activate_target(indicator, toggle);
    if (DbusmenuMenuitem* exported = exported_item(toggle)) {
        dbusmenu_menuitem_property_set_bool(exported, DBUSMENU_MENUITEM_PROP_VISIBLE, FALSE);
    }
}

} // namespace

Tray::Tray(TrayActions actions, std::filesystem::path icon_dir)
    : m_actions(std::move(actions)), m_icon_dir(std::move(icon_dir)) {}

// Only the indicator is released here; the current menu is held by the indicator.
Tray::~Tray() {
    if (m_indicator != nullptr) {
        g_object_unref(m_indicator);
    }
}

// Builds a fresh menu from the model. Separators get no handler; every other entry is connected to
// activate with its id. The hidden toggle is appended last.
GtkWidget* Tray::render(const TrayMenu& model) {
    GtkWidget* menu = gtk_menu_new();
    auto add = [&](GtkWidget* item, const std::string& id) {
        auto* data = new ItemData{this, id};
        // The destroy notify deletes the ItemData when the handler is disconnected, so each item's
        // data lasts as long as its connection.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) noexcept {
                auto* item_data = static_cast<ItemData*>(d);
                util::c_callback("tray menu item", nullptr,
                                 [&] { item_data->tray->activate(item_data->id); });
            }),
            data, [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    };
    for (const auto& entry : model) {
        if (entry.separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        // Underscores are doubled so a label such as "a_b" shows its underscore instead of
        // underlining the b.
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(escape_mnemonic(entry.label).c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.accelerator) {
            show_accelerator(item, *entry.accelerator);
            g_object_set_data_full(G_OBJECT(item), "varnholt-accel",
                                   g_strdup(entry.accelerator->c_str()), g_free);
        }
        add(item, entry.id);
    }
    gtk_widget_show_all(menu);
    // The target of the indicator's secondary activation. The indicator activates only a
    // visible item, so the widget stays visible and only the exported item is hidden (below).
    GtkWidget* toggle = gtk_menu_item_new_with_label("");
    add(toggle, kToggleId);
    gtk_widget_show(toggle);
    g_object_set_data(G_OBJECT(menu), "varnholt-toggle", toggle);
    return menu;
}

std::expected<void, std::string> Tray::build(const std::string& icon_name,
                                             const app::WindowIcon* icon) {
    // A themed icon is used by name. Otherwise the built-in image is written as icon_name.png into
    // m_icon_dir.
    if (icon_in_theme(icon_name)) {
        m_indicator = app_indicator_new("main-tray", icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    } else {
        // The tray host loads icons by name from a folder, so the built-in image is written out.
        bool have_image = false;
        if (icon != nullptr) {
            GdkPixbuf* pixbuf = icon_pixbuf(*icon);
            std::error_code ec;
            // A failure here leaves ec set, so have_image stays false and no save is tried.
            std::filesystem::create_directories(m_icon_dir, ec);
            GError* error = nullptr;
            const std::string file = (m_icon_dir / (icon_name + ".png")).string();
            have_image = !ec && gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
            if (error != nullptr) {
                util::diagf("tray icon image not written: {}", error->message);
                g_error_free(error);
            }
            g_object_unref(pixbuf);
        }
        m_indicator =
            have_image
                ? app_indicator_new_with_path("main-tray", icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                              m_icon_dir.c_str())
                : app_indicator_new("main-tray", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (m_indicator == nullptr) {
        return std::unexpected("tray icon could not be created");
    }
    app_indicator_set_title(m_indicator, "Varnholt");
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The model and menu are set only after the indicator exists, and update_tray_menu checks the
    // indicator before rendering.
    m_model = first_tray_menu();
    m_menu = render(m_model);
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    attach_toggle(m_indicator, m_menu);
    return {};
}

std::expected<void, std::string>
Tray::update_tray_menu(const std::vector<platform::TrayItem>& items) {
    if (m_indicator == nullptr) {
        return std::unexpected("tray not initialized");
    }
    // Each update builds a whole new menu instead of editing the current one in place.
    TrayMenu model = tray_menu_for(items);
    GtkWidget* menu = render(model);
    app_indicator_set_menu(m_indicator, GTK_MENU(menu));
    attach_toggle(m_indicator, menu);
    m_menu = menu; // the indicator holds the previous menu's last reference and drops it
    m_model = std::move(model);
    return {};
}

void Tray::activate(const std::string& id) {
    if (id == kToggleId) {
        if (m_actions.window != nullptr) {
            // The toggle acts as a left-button release on the icon, so a visible window is hidden
            // and any other is shown.
            on_tray_icon_event(
                TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up},
                *m_actions.window);
        }
        return;
    }
    on_tray_menu_event(id, m_actions);
}

} // namespace varnholt::shell::gtk
