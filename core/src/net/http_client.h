#pragma once
// The one HTTP layer of the program: one exchange over libcurl, under limits of bytes and time.
// Its own loop drives libcurl so the limits are checked between polls with millisecond precision;
// the waiting limits count only while no body moves, the stall limit while one does, and a
// deadline counts everything. Trust roots and proxy come from the environment (environment.h),
// read when the client is made, for every request alike. Connections, DNS answers and TLS sessions
// are shared by the exchanges of one client.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::net {

enum class Method { Head, Get, Put, Post, Delete };

// An error answer's body: the rest is not read.
inline constexpr std::uint64_t kErrorBodyMaxBytes = 64 * 1024;

// A request body made piece by piece while it is sent (a file sealed on the fly), so it is never
// held whole. Each attempt, and libcurl's resend on a fresh connection, starts it again from its
// first byte, so it must give the same bytes every time or fail.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Back to the first byte; false when the body can no longer be made.
    virtual bool restart() = 0;
    // The next bytes, at most len and none only at the end; nullopt when the body failed.
    virtual std::optional<std::size_t> read(char* out, std::size_t len) = 0;
    // Why restart() or read() failed.
    virtual std::string failure() const = 0;
};

// A body held in memory.
class BytesSource final : public BodySource {
  public:
    explicit BytesSource(const std::string& bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool restart() override {
        m_offset = 0;
        return true;
    }
    std::optional<std::size_t> read(char* out, std::size_t len) override {
        const std::size_t n = std::min(len, m_bytes.size() - m_offset);
        std::memcpy(out, m_bytes.data() + m_offset, n);
        m_offset += n;
        return n;
    }
    std::string failure() const override { return {}; }

  private:
    const std::string& m_bytes;
    std::size_t m_offset = 0;
};

// Where a success answer's body goes as it arrives, so it is never held whole. begin() comes with
// every success answer's headers, then write() with each piece of its body. Either may refuse,
// which ends the exchange at once.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // length: the answer's Content-Length, when it gave one.
    virtual bool begin(std::optional<std::uint64_t> length) = 0;
    virtual bool write(std::string_view bytes) = 0;
    // Why begin() or write() refused.
    virtual std::string failure() const = 0;
};

// The time one exchange may take. `wait_limit` and `wait_budget` count only time in which no body
// moves (connecting, sending the request head, waiting for the answer's headers): `wait_limit`
// this exchange's, `wait_budget` that of a caller's attempts together (see perform's `waited`).
// While a body moves, `stall_limit` applies instead, so a large body on a slow link is never cut
// off; a `deadline` ends the exchange whatever moves.
struct Limits {
    std::chrono::milliseconds wait_limit{15'000};
    std::chrono::milliseconds wait_budget{30'000};
    std::chrono::milliseconds stall_limit{15'000};
    std::optional<std::chrono::milliseconds> connect_limit; // libcurl's; runs out as Timeout
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<std::string> header_lines; // as sent: "Name: value"; "Name:" drops libcurl's own
    BodySource* body = nullptr;            // PUT and POST; sent through a read callback
    std::uint64_t max_body = 64 * 1024;    // of a success answer, else TooLarge
    BodySink* sink = nullptr;              // takes a success answer's body instead of Response
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    bool body_cut = false; // an error answer's body, cut at kErrorBodyMaxBytes
};

// A failed exchange, classified. Never carries request headers.
struct Failure {
    enum class Kind {
        Timeout,      // a waiting limit ran out: no answer in time
        Stalled,      // no body byte moved for the stall limit
        Deadline,     // the deadline passed
        Connection,   // never sent, or no answer arrived
        Certificate,  // the server's certificate was refused: untrusted, expired, another host's
        Construction, // the request could not be built (bad or refused URL)
        Unreadable,   // the answer was not a readable HTTP response
        Body,         // a success status arrived but its body broke off
        TooLarge,     // a success status arrived with a body over the request's max_body
        Local,        // the local end of a body failed: its BodySource or BodySink
    };
    Kind kind = Kind::Connection;
    // Connection: the stage ("dns error: …", "tcp connect error: …", "tls handshake error: …",
    // "io error: …") or "the server's response headers are too large"; Certificate: "invalid peer
    // certificate: …"; Construction and Body: libcurl's text; Local: the source's or sink's own
    // text; TooLarge: "over {max_body} bytes"; else short.
    std::string detail;
};

// The Content-Length of an answer's headers (lower-case names), when it is a plain number.
std::optional<std::uint64_t> content_length_of(const std::map<std::string, std::string>& headers);

struct ClientOptions {
    bool https_only = false; // else http and https
    long max_redirects = 0;  // redirects followed (to the allowed schemes), 0: none
    bool verify_tls = true;  // false only where a debug build lets a variable say so
};

class HttpClient {
  public:
    // Reads the environment (environment.h); contacts nothing.
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One exchange. Every HTTP status is an answer (an error answer whose body broke off or was
    // cut at kErrorBodyMaxBytes included); a failure is one of Failure's kinds: Local when the
    // request body could not be made (it is started afresh for every exchange) or the sink
    // refused the answer's body; TooLarge once a 2xx answer's body passes max_body (no more of it
    // is read, and an announced length over it is not read at all). `waited` carries the waiting
    // time of a caller's attempts across them; `budget_ran_out` is set when `wait_budget` (not
    // just `wait_limit`) ran out. Safe to call from many threads.
    std::expected<Response, Failure> perform(const Request& request, const Limits& limits,
                                             std::chrono::steady_clock::duration& waited,
                                             bool& budget_ran_out) const;
    // One exchange on its own.
    std::expected<Response, Failure> perform(const Request& request, const Limits& limits) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace varnholt::net
