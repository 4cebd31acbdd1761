/*
 * Relays TCP connections on loopback and counts them. The constructor parses the upstream's scheme
 * and port, listens on a kernel-chosen loopback port and starts an acceptor thread. Each accepted
 * client is counted and gets its own pump thread, which opens a separate upstream connection and
 * copies bytes both ways unchanged. The acceptor and every pump poll with short timeouts and
 * recheck one shared stop flag, so the destructor can set it and then join them all.
 */
#include "support/connection_counter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnholt::test {

namespace {

// Binds port 0 so the kernel picks a free port, then reads the chosen port back with getsockname;
// any failing step throws.
int listen_on_loopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("connection counter: cannot listen");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Returns a connected socket, or -1 after closing the socket when the upstream refuses.
int connect_to_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

} // namespace

struct ConnectionCounter::Impl {
    std::string scheme;
    int upstream_port = 0;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    // Incremented for each accepted client before its upstream connection is tried, so a client
    // whose upstream is unreachable still counts.
    std::atomic<std::size_t> accepted{0};
    std::mutex mutex;
    std::vector<std::thread> pumps;
    std::thread acceptor;

    // Copies bytes both ways until either side closes.
    void pump(int client) {
        // When the upstream cannot be reached, the client is just closed.
        const int server = connect_to_loopback(upstream_port);
        if (server >= 0) {
            char buf[65536];
            for (bool open = true; open && !stop;) {
                pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                // The 100 ms timeout lets an idle connection notice stop.
                if (poll(fds, 2, 100) <= 0) {
                    continue;
                }
                for (int i = 0; i < 2 && open; ++i) {
                    if (fds[i].revents == 0) {
                        continue;
                    }
                    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                    open = n > 0;
                    // Loops over partial writes: a 65536-byte read whose writes return 40000 and
                    // then 25536 takes two rounds. A failed write, or a read of 0 after the peer
                    // closed, ends both directions.
                    for (ssize_t sent = 0; open && sent < n;) {
                        const ssize_t w = write(fds[1 - i].fd, buf + sent, n - sent);
                        open = w > 0;
                        sent += open ? w : 0;
                    }
                }
            }
            close(server);
        }
        close(client);
    }

    void accept_loop() {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            ++accepted;
            std::lock_guard lock(mutex);
            pumps.emplace_back([this, client] { pump(client); });
        }
    }
};

ConnectionCounter::ConnectionCounter(const std::string& upstream)
    : m_impl(std::make_unique<Impl>()) {
    const auto colon = upstream.rfind(':');
    const auto slashes = upstream.find("://");
    if (colon == std::string::npos || slashes == std::string::npos || colon < slashes) {
        throw std::runtime_error("connection counter: upstream needs scheme://host:port");
    }
    m_impl->scheme = upstream.substr(0, slashes);
    m_impl->upstream_port = std::stoi(upstream.substr(colon + 1));
    m_impl->listener = listen_on_loopback(m_impl->port);
    // The thread holds the raw Impl pointer, which stays valid because the destructor joins the
    // thread before m_impl goes away.
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

// Stop is set first, then the acceptor is joined so that no pump is added while the pumps are
// joined. Each pump ends within about 100 ms of stop.
ConnectionCounter::~ConnectionCounter() {
    m_impl->stop = true;
    m_impl->acceptor.join();
    for (std::thread& t : m_impl->pumps) {
        t.join();
    }
    close(m_impl->listener);
}

// Keeps the upstream's scheme: bytes pass unchanged, so an https client still negotiates TLS with
// the upstream through the relay.
std::string ConnectionCounter::endpoint() const {
    return m_impl->scheme + "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::size_t ConnectionCounter::connections() const {
    return m_impl->accepted.load();
}

} // namespace varnholt::test
