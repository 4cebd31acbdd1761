#include "gtk/main_thread.h"

#include <glib.h>

#include "util/c_callback.h"

namespace varnholt::shell::gtk {

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // An idle source rather than g_main_context_invoke: the work never runs inside its caller,
    // so a reply posted from within a handler cannot re-enter that handler.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            util::c_callback("main-thread task", nullptr,
                             [&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace varnholt::shell::gtk
