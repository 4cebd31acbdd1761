#pragma once
// A TCP relay on loopback that counts the connections a client opens through it: point the
// client at endpoint() and every byte goes to the upstream server and back unchanged, so the
// client and the server keep whatever connection reuse they agree on.
#include <cstddef>
#include <memory>
#include <string>

namespace varnholt::test {

class ConnectionCounter {
  public:
    // `upstream`: "http://127.0.0.1:PORT" (or https).
    explicit ConnectionCounter(const std::string& upstream);
    ~ConnectionCounter();
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    std::string endpoint() const; // the upstream's scheme, the relay's port
    std::size_t connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace varnholt::test
