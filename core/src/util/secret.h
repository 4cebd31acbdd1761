#pragma once
// Secrets in memory: the one wipe every key, passphrase and secret access key goes through when it
// is dropped, a holder that wipes its value whichever way its scope is left, and the one
// initialisation of libsodium.
#include <cstddef>
#include <string>
#include <type_traits>

namespace varnholt::util {

// libsodium initialised, once for the process (it picks the fastest code for this processor);
// false when it cannot be.
bool sodium_ready() noexcept;

// Zeroes n bytes at p; the compiler may not drop it as a dead store.
void wipe(void* p, std::size_t n) noexcept;
// Zeroes the text's whole buffer, not only its present length (bytes of a longer earlier value
// may linger behind it), and leaves the text empty.
void wipe(std::string& secret) noexcept;

// A value wiped when the holder goes. It is neither copied nor moved: a copy would be a second
// place to wipe.
template <class T>
requires std::is_trivially_copyable_v<T>
class Secret {
  public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(&m_value, sizeof m_value); }

    T& operator*() noexcept { return m_value; }
    const T& operator*() const noexcept { return m_value; }
    T* operator->() noexcept { return &m_value; }
    const T* operator->() const noexcept { return &m_value; }

  private:
    T m_value{};
};

} // namespace varnholt::util
