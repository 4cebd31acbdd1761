#pragma once
// The GUI thread as the core sees it: work posted from any thread runs in GTK's main loop.
#include "session/services.h"

namespace varnholt::shell {

class GtkMainThread final : public session::MainThread {
  public:
    void post(std::function<void()> fn) override;
};

// Runs fn in the main loop, also when called from another thread.
void post_to_main(std::function<void()> fn);

} // namespace varnholt::shell
