#include "session/shell_hooks.h"

namespace varnholt::session {

std::expected<TrayItem, std::string> read_tray_item(const util::Json& obj) {
    TrayItem item;
    for (auto [key, field] : {std::pair{"file_id", &item.file_id}, std::pair{"name", &item.name}}) {
        auto member = util::json_member(obj, key);
        if (!member)
            return std::unexpected(member.error());
        auto text = util::json_string(**member);
        if (!text)
            return std::unexpected(text.error());
        *field = std::move(*text);
    }
    return item;
}

} // namespace varnholt::session
