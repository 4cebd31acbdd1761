#pragma once
// Revealing a file on a Linux desktop: the file manager's ShowItems over D-Bus, else the
// default handler opening the file's folder.
#include "app/shell_hooks.h"

namespace varnholt::shell {

class DesktopReveal final : public app::RevealLauncher {
  public:
    std::expected<void, std::string> reveal(const std::string& path) override;
};

} // namespace varnholt::shell
