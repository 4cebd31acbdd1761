#pragma once
// A small HTTPS server on 127.0.0.1 for the updater's tests: one thread, one connection at a time,
// answers GET requests from a table of paths. The certificate and key are PEM files the test made.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/ssl.h>

namespace varnholt::test {

struct HttpsAnswer {
    int status = 200;
    std::string body;
    bool announce_length = true; // false: no Content-Length, the body ends with the connection
    // The body is sent this many times over, `pause` apart (a slow or endless answer); the
    // pauses end early once the client hangs up.
    std::uint64_t repeat = 1;
    std::chrono::milliseconds pause{0};
};

class LoopbackHttps {
  public:
    LoopbackHttps(const std::string& cert_file, const std::string& key_file);
    ~LoopbackHttps();
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    void answer(const std::string& path, HttpsAnswer answer);
    // "https://{host}:{port}{path}"
    std::string url(std::string_view path, std::string_view host = "localhost") const;
    // Requests answered (connections that sent no request are not counted).
    int requests() const { return m_requests.load(); }

  private:
    void serve();
    void handle(int client);

    SSL_CTX* m_ctx = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    std::map<std::string, HttpsAnswer> m_answers;
    std::thread m_thread;
};

} // namespace varnholt::test
