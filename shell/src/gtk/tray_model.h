#pragma once
// The tray menu as plain data, and the decisions behind tray clicks, kept free of GTK so that
// they can be tested without a desktop. The GTK layer (tray.h) only renders and forwards.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray_menu.h"

namespace varnholt::shell::gtk {

struct TrayMenuItem {
    bool separator = false;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator; // e.g. "CmdOrCtrl+R"
};
using TrayMenu = std::vector<TrayMenuItem>;

using platform::TrayItem;

inline constexpr std::size_t kTrayNameMaxBytes = 40;
inline constexpr std::size_t kTrayMaxCheckinItems = 10;

// The menu shown before the page's first update (quit without accelerator).
TrayMenu first_tray_menu();
// The menu for the user's held files: a header counting all of them, items for the first ten,
// each name shortened, then isolated with its hidden characters as markers (member_text.h).
TrayMenu tray_menu_for(const std::vector<TrayItem>& items);
// The name whole when it has at most 40 bytes, else its longest leading part of at most 40 bytes
// that ends on a character boundary, followed by "…".
std::string shorten_tray_name(std::string_view name);
// GTK menus read "_" as a mnemonic mark; doubling it shows the character itself.
std::string escape_mnemonic(std::string_view label);

// What the page may act on: each tray menu click and each tray icon event.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual bool exists() const = 0;
    // nullopt when the question fails.
    virtual std::optional<bool> is_visible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
};

struct TrayActions {
    WindowControl* window = nullptr;
    std::function<void(const std::string& event, const std::string& json_payload)> emit;
    std::function<void()> quit;
};

void on_tray_menu_event(std::string_view id, const TrayActions& actions);

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

// A left click, at its release, hides a visible window and shows any other; all else is ignored.
void on_tray_icon_event(const TrayIconEvent& event, WindowControl& window);

} // namespace varnholt::shell::gtk
