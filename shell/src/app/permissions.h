#pragma once
// What the page may ask of the shell's own services. The capability is fixed at build time and
// applies to window "main" showing our embedded pages; the application's own commands (keys
// without "plugin:") are routed without this check.
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::shell::app {

enum class PageOrigin { Local, Remote };

struct Capability {
    std::vector<std::string> windows; // window-label patterns; "main" matches only "main"
    bool local_only = true;           // pages served from the embedded files only
    std::vector<std::string> grants;  // "plugin:<service>|<command>"
};

// The page's one capability: exactly the service commands the page calls.
const Capability& page_capability();

// Ok when a grant admits the key for this window and origin.
// Errors: "Command {key} not allowed by ACL".
std::expected<void, std::string> check_service_call(const Capability& capability,
                                                    std::string_view key,
                                                    std::string_view window_label,
                                                    PageOrigin origin);

// The opener's rule: only http, https, mailto and tel addresses (scheme case-insensitive).
// Errors: "Only http, https, mailto and tel addresses can be opened".
std::expected<void, std::string> check_openable_url(std::string_view url);

// Paths that a save dialog returned during this run: the only ones the page may write.
class SaveDialogGrants {
  public:
    void grant(std::string path);
    // Errors: "Writing is allowed only to a file chosen in a save dialog".
    std::expected<void, std::string> check(std::string_view path) const;

  private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_paths;
};

} // namespace varnholt::shell::app
