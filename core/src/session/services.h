#pragma once
// The three small interfaces through which the core reaches the outside. The desktop shell
// implements them; tests and the headless host provide their own.
#include <functional>
#include <string>

namespace varnholt::session {

// Events to the page: name and a JSON payload text ("null" for none). Must be callable from any
// thread; the shell queues the call to the main thread.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event_name, const std::string& json_payload) = 0;
};

// Runs fn on the GUI thread (the shell: g_main_context_invoke; tests: a queue they drain).
class MainThread {
  public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> fn) = 0;
};

} // namespace varnholt::session
