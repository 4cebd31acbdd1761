#pragma once
// The GUI thread: work posted from any thread runs in GTK's main loop.
#include <functional>

namespace varnholt::shell::gtk {

// Runs fn in the main loop, also when called from another thread.
void post_to_main(std::function<void()> fn);

} // namespace varnholt::shell::gtk
