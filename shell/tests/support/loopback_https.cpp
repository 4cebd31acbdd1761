#include "support/loopback_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace varnholt::test {

LoopbackHttps::LoopbackHttps(const std::string& cert_file, const std::string& key_file) {
    signal(SIGPIPE, SIG_IGN); // a client that hangs up must not end the test
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (m_ctx == nullptr || SSL_CTX_use_certificate_chain_file(m_ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("loopback https: cannot load the certificate");
    }
    // addr is zeroed, so sin_port is 0 and the kernel picks a free port, which getsockname reads
    // back into addr.
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs len as both input and output size.
    socklen_t len = sizeof addr;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("loopback https: cannot listen");
    }
    m_port = ntohs(addr.sin_port);
    // The thread starts last, after the port, context and listener it uses are set.
    m_thread = std::thread([this] { serve(); });
}

// m_stop is set first; serve sees it within one 50 ms poll, and handle's send loop checks it
// between pieces. The listener and context are freed only after join, so the thread never uses
// them closed.
LoopbackHttps::~LoopbackHttps() {
    m_stop = true;
    m_thread.join();
    close(m_listener);
    SSL_CTX_free(m_ctx);
}

void LoopbackHttps::answer(const std::string& path, HttpsAnswer answer) {
    std::lock_guard lock(m_mutex);
    // A later answer for the same path replaces the earlier one.
    m_answers[path] = std::move(answer);
}

std::string LoopbackHttps::url(std::string_view path, std::string_view host) const {
    return fmt::format("https://{}:{}{}", host, m_port, path);
}

void LoopbackHttps::serve() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // The 50 ms timeout makes the loop recheck m_stop even when no client connects.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        // handle runs to completion before the next accept, so connections are served strictly one
        // at a time.
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            handle(client);
            close(client);
        }
    }
}

void LoopbackHttps::handle(int client) {
    // A 5-second receive timeout keeps a silent client from holding the only thread indefinitely.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[4096];
        // Reads until the blank line that ends the headers; any request body is ignored.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            request.append(buf, static_cast<std::size_t>(n));
        }
        if (request.find("\r\n\r\n") == std::string::npos) {
            // The client hung up after the handshake (it refused the certificate's names).
            SSL_free(ssl);
            return;
        }
        // "GET /path HTTP/1.1"
        const std::size_t start = request.find(' ') + 1;
        // The path lies between the first and second spaces: for "GET /a HTTP/1.1", start is 4 and
        // the path is "/a".
        const std::string path = request.substr(start, request.find(' ', start) - start);
        // An unknown path gets 404 with the body "not found", sent once with its length.
        HttpsAnswer a{404, "not found", true, 1, {}};
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_answers.find(path); it != m_answers.end()) {
                a = it->second;
            }
        }
        // Counted only once a complete request head has arrived, so connections refused after the
        // handshake do not count.
        ++m_requests;
        std::string head = fmt::format("HTTP/1.1 {} Answer\r\nConnection: close\r\n", a.status);
        if (a.announce_length) {
            // The announced length covers every repeat: a 65536-byte body repeated 1000 times
            // announces 65536000.
            head += fmt::format("Content-Length: {}\r\n", a.body.size() * a.repeat);
        }
        head += "\r\n";
        // Writes in pieces of at most 16384 bytes and returns false once SSL_write fails, which
        // ends the reply.
        auto send = [ssl](const std::string& bytes) {
            for (std::size_t sent = 0; sent < bytes.size();) {
                const int n =
                    SSL_write(ssl, bytes.data() + sent,
                              static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16384)));
                if (n <= 0) {
                    return false;
                }
                sent += static_cast<std::size_t>(n);
            }
            return true;
        };
        bool open = send(head);
        // Also stops on m_stop, so a long or endless reply cannot hold the destructor's join.
        for (std::uint64_t i = 0; open && i < a.repeat && !m_stop; ++i) {
            if (i > 0 && a.pause.count() > 0) {
                // A client that hung up makes the socket readable: stop there.
                pollfd p{client, POLLIN, 0};
                // poll returns 0 when the pause runs out, and the next repeat is sent. Any other
                // result means the socket became readable or failed, so sending stops.
                if (poll(&p, 1, static_cast<int>(a.pause.count())) != 0) {
                    break;
                }
            }
            open = send(a.body);
        }
        // The TLS close notice is sent only while the connection is still open.
        if (open) {
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
}

} // namespace varnholt::test
