#pragma once
// The small interfaces through which the core reaches the outside (the keychain has its own
// header). The desktop shell implements them; tests and the headless host provide their own.
#include <expected>
#include <string>

namespace varnholt::session {

// Events to the page: name and a JSON payload text ("null" for none). Must be callable from any
// thread; the shell queues the call to the main thread.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event_name, const std::string& json_payload) = 0;
};

class RevealLauncher {
  public:
    virtual ~RevealLauncher() = default;
    // Shows `path` selected in the file manager and waits for the launcher to exit, whatever its
    // exit status. Errors: the system's text when the launcher cannot be started or awaited.
    virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

} // namespace varnholt::session
