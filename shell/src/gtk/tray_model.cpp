/*
 * Builds the tray menus as plain data and decides what each click does. fixed_top supplies the
 * header, the show and hide items and the refresh item shared by both menus; first_tray_menu and
 * tray_menu_for add the rest and end with quit. on_tray_menu_event dispatches on the item id, and
 * on_tray_icon_event handles the left-click toggle.
 */
#include "gtk/tray_model.h"

#include <fmt/format.h>

#include "gtk/member_text.h"
#include "util/json.h"
#include "util/utf8.h"

namespace varnholt::shell::gtk {
namespace {

TrayMenuItem item(std::string id, std::string label, bool enabled = true,
                  std::optional<std::string> accelerator = std::nullopt) {
    // The values follow TrayMenuItem's field order: separator, id, label, enabled, accelerator.
    return TrayMenuItem{false, std::move(id), std::move(label), enabled, std::move(accelerator)};
}

TrayMenuItem separator() {
    TrayMenuItem s;
    s.separator = true;
    return s;
}

TrayMenu fixed_top() {
    return {item("header", "Varnholt", false), separator(), item("show", "Show window"),
            item("hide", "Hide window"), item("refresh", "Refresh files", true, "CmdOrCtrl+R")};
}

std::string json_text(std::string_view text) {
    // The text as a one-line JSON string; the replace handler substitutes invalid UTF-8 instead of
    // failing.
    return util::Json(std::string(text)).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

void bring_forward(WindowControl* window) {
    // Does nothing without a live window; unlike "show", it does not unminimize.
    if (window == nullptr || !window->exists()) {
        return;
    }
    window->show();
    window->focus();
}

} // namespace

TrayMenu first_tray_menu() {
    TrayMenu menu = fixed_top();
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit Varnholt"));
    return menu;
}

TrayMenu tray_menu_for(const std::vector<TrayItem>& items) {
    TrayMenu menu = fixed_top();
    // With no items the menu is just the fixed top, a separator and quit.
    if (!items.empty()) {
        menu.push_back(separator());
        menu.push_back(
            item("active_header", fmt::format("Your active edits ({})", items.size()), false));
        for (std::size_t i = 0; i < items.size() && i < kTrayMaxCheckinItems; ++i) {
            // Cut first, as the name is stored, then drawn with its hidden characters shown.
            menu.push_back(item("checkin:" + items[i].file_id,
                                fmt::format("Check in: {}", isolated_member_text(shorten_tray_name(
                                                                items[i].name)))));
        }
    }
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit Varnholt", true, "CmdOrCtrl+Q"));
    return menu;
}

std::string shorten_tray_name(std::string_view name) {
    // A 41-byte name keeps at most 40 bytes ending on a character boundary, plus the 3-byte "…",
    // so the result is at most 43 bytes.
    if (name.size() <= kTrayNameMaxBytes) {
        return std::string(name);
    }
    return std::string(util::utf8_prefix_bytes(name, kTrayNameMaxBytes)) + "\u2026";
}

std::string escape_mnemonic(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out += c;
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

void on_tray_menu_event(std::string_view id, const TrayActions& actions) {
    WindowControl* window = actions.window;
    const bool have_window = window != nullptr && window->exists();
    constexpr std::string_view kCheckin = "checkin:";
    if (id == "show") {
        if (have_window) {
            window->show();
            window->unminimize();
            window->focus();
        }
    } else if (id == "hide") {
        if (have_window) {
            window->hide();
        }
    } else if (id == "quit") {
        if (actions.quit) {
            actions.quit();
        }
    } else if (id == "refresh") {
        if (actions.emit) {
            // The payload is JSON null.
            actions.emit("tray_refresh", "null");
        }
        bring_forward(window);
    } else if (id.starts_with(kCheckin)) {
        if (actions.emit) {
            // "checkin:abc" emits the JSON string "\"abc\"" as its payload.
            actions.emit("tray_checkin", json_text(id.substr(kCheckin.size())));
        }
        bring_forward(window);
    }
}

void on_tray_icon_event(const TrayIconEvent& event, WindowControl& window) {
    if (event.kind != TrayIconEventKind::Click || event.button != MouseButton::Left ||
        event.state != ButtonState::Up || !window.exists()) {
        return;
    }
    // If the visibility question fails, the window is treated as hidden, so the click shows it.
    if (window.is_visible().value_or(false)) {
        window.hide();
    } else {
        window.show();
        window.unminimize();
        window.focus();
    }
}

} // namespace varnholt::shell::gtk
