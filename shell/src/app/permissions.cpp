/*
 * Enforces what the page may ask of the shell. It holds the fixed capability list, checks a
 * service call against grants, window and origin, checks the URLs the opener is asked to open, and
 * keeps a thread-safe record of the paths that save dialogs returned. A write is checked against
 * that record.
 */
#include "app/permissions.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/utf8.h"

namespace varnholt::shell::app {

// The capability is a function-local static, built once on first use (initialisation is
// thread-safe) and kept for the rest of the program.
const Capability& page_capability() {
    // Only what the page calls: the dialogs (its yes/no questions included), writing the audit
    // export, notices, the restart after an update, the updater (its download and install also
    // apart, which give nothing beyond download_and_install), the system browser, and the version
    // the shell reports, and the page's theme painted behind it.
    static const Capability capability{
        {"main"},
        true,
        {
            "plugin:app|version",
            "plugin:dialog|ask",
            "plugin:dialog|confirm",
            "plugin:dialog|message",
            "plugin:dialog|open",
            "plugin:dialog|save",
            "plugin:fs|write_text_file",
            "plugin:notification|is_permission_granted",
            "plugin:notification|request_permission",
            "plugin:notification|notify",
            "plugin:process|restart",
            "plugin:shell|open",
            "plugin:updater|check",
            "plugin:updater|download",
            "plugin:updater|download_and_install",
            "plugin:updater|install",
            "plugin:window|set_theme",
        },
    };
    return capability;
}

std::expected<void, std::string> check_service_call(const Capability& capability,
                                                    std::string_view key,
                                                    std::string_view window_label,
                                                    PageOrigin origin) {
    // The key must equal a grant exactly; no prefix or wildcard matching is done.
    const bool granted = std::find(capability.grants.begin(), capability.grants.end(), key) !=
                         capability.grants.end();
    // Window labels are compared as whole strings, so "main" admits only the window labelled
    // "main".
    const bool window_ok = std::find(capability.windows.begin(), capability.windows.end(),
                                     window_label) != capability.windows.end();
    // A Remote page passes only when local_only is false, and a Local page always passes this
    // test.
    const bool origin_ok = origin == PageOrigin::Local || !capability.local_only;
    // All three conditions must hold. Any single failure gives the same ACL message, which does
    // not say which condition failed.
    if (granted && window_ok && origin_ok) {
        return {};
    }
    return std::unexpected(fmt::format("Command {} not allowed by ACL", key));
}

std::expected<void, std::string> check_openable_url(std::string_view url) {
    const std::unexpected<std::string> refused(
        "Only http, https, mailto and tel addresses can be opened");
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) {
        return refused;
    }
    const std::string scheme = util::ascii_lower(url.substr(0, colon));
    const bool allowed =
        scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
    const bool web = scheme == "http" || scheme == "https";
    const std::string_view rest = url.substr(colon + 1);
    // Checks the whole URL, scheme included. Any space, control byte or DEL refuses it, while
    // bytes of 0x80 and above pass because of the unsigned cast.
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (!allowed || !clean || rest.empty() || (web && !rest.starts_with("//")) ||
        (web && rest.size() <= 2)) {
        return refused;
    }
    return {};
}

// Paths are kept as given. Nothing shown here removes one, so a grant lasts for the rest of the
// run.
void SaveDialogGrants::grant(std::string path) {
    std::lock_guard lock(m_mutex);
    m_paths.insert(std::move(path));
}

std::expected<void, std::string> SaveDialogGrants::check(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    // The lookup matches exact strings only, with no normalisation. The std::less<> comparator
    // lets the set be searched with a string_view directly.
    if (m_paths.find(path) != m_paths.end()) {
        return {};
    }
    return std::unexpected("Writing is allowed only to a file chosen in a save dialog");
}

} // namespace varnholt::shell::app
