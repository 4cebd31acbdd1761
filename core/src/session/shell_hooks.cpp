/*
 * Reads a tray item record from the page's JSON, requiring file_id and name as text and passing on
 * the field reader's error text.
 */
#include "session/shell_hooks.h"

#include <array>

#include "util/record_fields.h"

namespace varnholt::session {

std::expected<TrayItem, std::string> read_tray_item(const util::Json& obj) {
    static constexpr std::array<std::string_view, 2> kNames = {"file_id", "name"};
    util::RecordFields fields(obj, "TrayItem", kNames, kNames.size());
    // Both fields are read before the error check; on failure the partly filled item is thrown
    // away.
    TrayItem item{fields.text(0), fields.text(1)};
    if (fields.error()) {
        return std::unexpected(*fields.error());
    }
    return item;
}

} // namespace varnholt::session
