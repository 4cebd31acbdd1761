#pragma once
// Revealing a file on a Linux desktop: the file manager's ShowItems over the session bus with the
// file's file:// URI, else the desktop's default handler opening the file's folder. Paths travel
// only as URIs, never through a shell and never as a bare argument that could read as an option.
#include <expected>
#include <string>

#include "session/services.h"

namespace varnholt::platform {

// The two requests the launcher makes of the desktop, each given one URI.
class DesktopOpener {
  public:
    virtual ~DesktopOpener() = default;
    // org.freedesktop.FileManager1.ShowItems([file_uri], ""), with a time-out. Errors: the
    // bus's text (no session bus, no file manager, time-out).
    virtual std::expected<void, std::string> show_items(const std::string& file_uri) = 0;
    // The default handler for the folder. A folder that does not exist is told on standard
    // error and is no failure. Errors: GIO's text (no handler, the handler cannot start).
    virtual std::expected<void, std::string> open_folder(const std::string& folder_uri) = 0;
};

// The process's GIO implementation of DesktopOpener.
DesktopOpener& gio_desktop_opener();

class DesktopRevealLauncher final : public session::RevealLauncher {
  public:
    explicit DesktopRevealLauncher(DesktopOpener& opener = gio_desktop_opener());
    // The path is made absolute against the working directory and otherwise used as given (no
    // check that it exists). When ShowItems fails, the folder is opened instead. An empty path
    // shows nothing and is no failure. Errors: "file path contains a null byte", the fallback's
    // error, or GLib's text for a path it cannot turn into a URI.
    std::expected<void, std::string> reveal(const std::string& path) override;

  private:
    DesktopOpener& m_opener;
};

} // namespace varnholt::platform
