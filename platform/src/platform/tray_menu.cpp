/*
 * Parses the page's tray items and registers the update_tray_menu command, which turns the page's
 * item list into TrayItem values and hands them to a TrayMenuHook, replying with the hook's
 * outcome.
 */
#include "platform/tray_menu.h"

#include <array>

#include "util/record_fields.h"

namespace varnholt::platform {

// Each element of the page's items list passes through here; the error text comes from
// RecordFields and is prefixed by the router with the argument and command names.
std::expected<TrayItem, std::string> read_tray_item(const util::Json& obj) {
    static constexpr std::array<std::string_view, 2> kNames = {"file_id", "name"};
    util::RecordFields fields(obj, "TrayItem", kNames, kNames.size());
    TrayItem item{fields.text(0), fields.text(1)};
    // Both fields are read before the error is checked, so a missing field is reported only after
    // the item has been built and then discarded.
    if (fields.error()) {
        return std::unexpected(*fields.error());
    }
    return item;
}

void add_update_tray_menu(commands::CommandRouter& router, TrayMenuHook& tray) {
    router.add("update_tray_menu", commands::Runs::Inline,
               [&tray](const commands::CommandArgs& a) -> commands::CommandResult {
                   // The whole list is read before the tray is called, so one bad element means
                   // update_tray_menu is never called at all.
                   return session::to_reply(session::outcome_of(tray.update_tray_menu(
                       a.required_record_list<TrayItem>("items", "TrayItem", read_tray_item))));
               });
}

} // namespace varnholt::platform
