#pragma once
// Generic passwords by service and account. Failures carry the keychain service's own reason;
// callers show them as "Keychain error: {}".
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace varnholt::session {

class Keychain {
  public:
    virtual ~Keychain() = default;
    // nullopt when there is no such entry.
    virtual std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) = 0;
    virtual std::expected<void, std::string>
    write(const std::string& service, const std::string& account, const std::string& secret) = 0;
};

std::unique_ptr<Keychain> make_memory_keychain();

} // namespace varnholt::session
