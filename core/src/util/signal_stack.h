#pragma once
// A fatal-signal handler installed with SA_ONSTACK runs on the thread that faulted; after a stack
// overflow that thread has no stack left, so each thread needs an alternate signal stack of its
// own. Every thread the program starts calls this first.
namespace varnholt::util {

// Gives the calling thread its own alternate signal stack, once; it is released when the thread
// ends. Failures are silent: the thread then simply has none, as before.
void ensure_alt_signal_stack() noexcept;

} // namespace varnholt::util
