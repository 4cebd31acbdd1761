/*
 * Implements the drag event names, their compact JSON payload and DragTracker's two flags: whether
 * a drag is inside the window, and whether a leave is waiting for the idle settle() that confirms
 * it.
 */
#include "gtk/drag_model.h"

#include "util/json.h"

namespace varnholt::shell::gtk {

std::string_view drag_kind_name(DragKind kind) {
    switch (kind) {
    case DragKind::Enter:
        return "enter";
    case DragKind::Over:
        return "over";
    case DragKind::Leave:
        return "leave";
    case DragKind::Drop:
        return "drop";
    }
    // Reached only for a value outside the four enumerators.
    return "over";
}

std::string drag_payload(DragKind kind, const std::vector<std::string>& paths) {
    util::Json payload = util::Json::object();
    payload["kind"] = std::string(drag_kind_name(kind));
    util::Json list = util::Json::array();
    for (const auto& p : paths) {
        list.push_back(p);
    }
    payload["paths"] = std::move(list);
    // A path that is not UTF-8 reaches the page with U+FFFD in place of the bad bytes.
    return payload.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

DragKind DragTracker::motion() {
    // A motion means the pointer is still over the window, so a pending leave is dropped.
    m_leave_pending = false;
    if (m_inside) {
        return DragKind::Over;
    }
    m_inside = true;
    return DragKind::Enter;
}

bool DragTracker::leave() {
    // Refuses a second pending leave while one is waiting, so a single idle settle serves it.
    if (!m_inside || m_leave_pending) {
        return false;
    }
    m_leave_pending = true;
    return true;
}

std::optional<DragKind> DragTracker::settle() {
    if (!m_leave_pending) {
        return std::nullopt;
    }
    m_leave_pending = false;
    m_inside = false;
    return DragKind::Leave;
}

void DragTracker::drop_started() {
    // m_inside stays set until dropped() ends the drag.
    m_leave_pending = false;
}

DragKind DragTracker::dropped() {
    m_leave_pending = false;
    m_inside = false;
    return DragKind::Drop;
}

} // namespace varnholt::shell::gtk
