#pragma once
// Files dragged onto the window from outside, as the page hears of them: one event
// "window_drag" with {"kind": "enter" | "over" | "leave" | "drop", "paths": [...]}. The GTK layer
// (gtk_drop.h) feeds GTK's drag signals into a DragTracker and sends what it answers; the
// decisions live here, free of GTK, so that they can be tested without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::shell::gtk {

inline constexpr const char* kDragEvent = "window_drag";

enum class DragKind { Enter, Over, Leave, Drop };

std::string_view drag_kind_name(DragKind kind);

// The event's payload, compact JSON; paths in the order given (only "drop" carries any).
std::string drag_payload(DragKind kind, const std::vector<std::string>& paths = {});

// One drag at a time, as GTK reports it. GTK sends its leave just before a drop, so a leave is
// only a candidate until the main loop is idle again: a drop (or a motion back over the window)
// in between cancels it, and the page sees no leave for a drag that ended in a drop.
class DragTracker {
  public:
    // A motion of a drag carrying files: Enter the first time, Over after that.
    DragKind motion();
    // GTK's leave. True when the caller should call settle() once the main loop is idle.
    bool leave();
    // The idle after a leave: Leave, unless a drop or a motion came first (then nothing).
    std::optional<DragKind> settle();
    // GTK's drop signal: it cancels a leave still waiting to settle.
    void drop_started();
    // The dropped data arrived (or could not be read): Drop, and the drag is over.
    DragKind dropped();

  private:
    bool m_inside = false;
    bool m_leave_pending = false;
};

} // namespace varnholt::shell::gtk
