// Keychain held in process memory: unit tests and the headless host's default.
#include <map>
#include <mutex>
#include <utility>

#include "session/keychain.h"
#include "util/secret.h"

namespace varnholt::session {
namespace {

// Maps each (service, account) pair to its secret under one mutex, so calls from several threads
// take turns; a secret is overwritten when it is replaced and when the keychain is destroyed.
class MemoryKeychain final : public Keychain {
  public:
    ~MemoryKeychain() override {
        for (auto& [key, secret] : m_entries) {
            util::wipe(secret);
        }
    }

    std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find({service, account});
        if (it == m_entries.end()) {
            return std::optional<std::string>{};
        }
        // Returns a copy; the stored secret stays until a later write or the destructor wipes it.
        return std::optional<std::string>{it->second};
    }

    std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) override {
        std::lock_guard lock(m_mutex);
        // operator[] makes an empty slot for a new pair; for an existing pair the old secret is
        // wiped before the new one is assigned.
        auto& slot = m_entries[{service, account}];
        util::wipe(slot);
        slot = secret;
        return {};
    }

  private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
};

} // namespace

std::unique_ptr<Keychain> make_memory_keychain() {
    return std::make_unique<MemoryKeychain>();
}

} // namespace varnholt::session
