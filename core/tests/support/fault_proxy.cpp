#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/moto.h"

namespace varnholt::test {

namespace {

using std::chrono::milliseconds;

// ASCII lowercasing for case-insensitive header names; the cast to unsigned char keeps
// std::tolower defined for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Port 0 lets the kernel choose; the chosen port is written to *port. Returns -1 if bind or listen
// fails.
int listen_loopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A small receive window, as on a slow link: a request body we read slowly then waits in
    // the sender's queue rather than in ours, where loopback would otherwise let megabytes sit.
    int window = 128 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Returns -1, with the socket closed, when nothing accepts on that port.
int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until fd is readable (or closed by the peer); false once `stop` is set.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
    // Polls in 50 ms slices so a set stop is noticed within about 50 ms. Any revents, including
    // hangup or error, counts as readable, so the caller's next recv reports the close.
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            return true;
        }
    }
    return false;
}

// Sleeps for d unless `stop` comes first; false when stopped.
bool nap(milliseconds d, const std::atomic<bool>& stop) {
    // Sleeps in slices of at most 10 ms, the last one cut to what remains: 25 ms sleeps 10, 10 and
    // then 5.
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            milliseconds(10), until - std::chrono::steady_clock::now()));
    }
    return !stop;
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that hung up into a failed send instead of a
// SIGPIPE. Returns false on the first error.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Keeps a connection open without sending until the peer closes it or the proxy stops.
void linger_silently(int fd, const std::atomic<bool>& stop) {
    // Anything the peer sends is read and discarded, so its writes never block.
    char buf[4096];
    while (wait_readable(fd, stop)) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) {
            return;
        }
    }
}

// Headers keep their received order and spelling, so a relayed head looks like the original.
struct HttpMessage {
    std::string start_line;
    std::vector<std::pair<std::string, std::string>> headers; // as received
    std::string body;

    // Only stored names are lowercased, so name must be given in lowercase; the first match wins.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (lower(n) == name) {
                return v;
            }
        }
        return std::nullopt;
    }
    // The head again, with any Connection header replaced by "Connection: close".
    std::string head_closing() const {
        // Keep-Alive is dropped along with Connection. Example: start line "GET / HTTP/1.1" with
        // headers Host: a and Connection: keep-alive gives "GET / HTTP/1.1\r\nHost:
        // a\r\nConnection: close\r\n\r\n".
        std::string out = start_line + "\r\n";
        for (const auto& [n, v] : headers) {
            const std::string l = lower(n);
            if (l != "connection" && l != "keep-alive") {
                out += n + ": " + v + "\r\n";
            }
        }
        return out + "Connection: close\r\n\r\n";
    }
};

// Expects the head to end with "\r\n" (callers cut at the blank line plus 2). Lines without a
// colon are skipped, and values lose leading blanks only. Example: "GET / HTTP/1.1\r\nHost: a\r\n"
// (25 bytes) yields pos 14, the line "Host: a", pos 23, and stops since 25 is not below 25.
void parse_head(const std::string& head, HttpMessage* msg) {
    std::size_t pos = head.find("\r\n");
    msg->start_line = head.substr(0, pos);
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next - pos - 2);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            msg->headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
    }
}

// Reads one request (head, then a Content-Length body, slowly when gap > 0). Once half the body
// is in, halfway (when given) decides whether to read on: false ends the read as failed.
bool read_request(int fd, const std::atomic<bool>& stop, milliseconds gap, HttpMessage* msg,
                  const std::function<bool(const HttpMessage&)>& halfway = {}) {
    // The head is read in chunks until the blank line. Bytes that came after it are already the
    // start of the body.
    std::string data;
    char buf[65536];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(fd, stop)) {
            return false;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    parse_head(data.substr(0, end + 2), msg);
    msg->body = data.substr(end + 4);
    // A missing Content-Length means an empty body; a non-numeric one makes stoull throw.
    const std::size_t want = std::stoull(msg->header("content-length").value_or("0"));
    // halfway is asked exactly once, when the body reaches half of want. For want 1000 that
    // happens once 500 bytes are in; for want 0 it happens before any read.
    bool asked = !halfway;
    for (;;) {
        if (!asked && msg->body.size() >= want / 2) {
            asked = true;
            if (!halfway(*msg)) {
                return false;
            }
        }
        if (msg->body.size() >= want) {
            break;
        }
        // Sleeping before every read, with the small receive window set in listen_loopback, holds
        // the sender to roughly one buffer per gap.
        if (gap.count() > 0 && !nap(gap, stop)) {
            return false;
        }
        if (!wait_readable(fd, stop)) {
            return false;
        }
        // Reads never ask for more than the body still missing, so nothing past Content-Length is
        // taken from the socket here.
        const std::size_t room = std::min(sizeof buf, want - msg->body.size());
        const ssize_t n = ::recv(fd, buf, room, 0);
        if (n <= 0) {
            return false;
        }
        msg->body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Sends the request upstream on a fresh connection and reads the whole answer (until close).
std::optional<HttpMessage> forward(int upstream_port, const HttpMessage& request,
                                   const std::atomic<bool>& stop) {
    // A fresh connection whose head says "Connection: close", so the upstream ends the connection
    // after its answer and reading until close yields exactly one answer.
    int fd = connect_loopback(upstream_port);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string raw;
    if (send_all(fd, request.head_closing()) && send_all(fd, request.body)) {
        char buf[65536];
        while (wait_readable(fd, stop)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            raw.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Without a complete head there is no answer, and respond then sends a 502. The body is
    // whatever arrived and is not checked against Content-Length.
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    HttpMessage answer;
    parse_head(raw.substr(0, end + 2), &answer);
    answer.body = raw.substr(end + 4);
    return answer;
}

// Codes not listed get the generic phrase "Status".
const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// The rule's own answer: `status` with `body` (an XML document when there is one).
HttpMessage canned_answer(const FaultRule& rule) {
    // Content-Length is always set, "0" for an empty body; Content-Type is added only when there
    // is a body.
    HttpMessage answer;
    answer.start_line = "HTTP/1.1 " + std::to_string(rule.status) + " " + reason(rule.status);
    if (!rule.body.empty()) {
        answer.headers.emplace_back("Content-Type", "application/xml");
    }
    answer.headers.emplace_back("Content-Length", std::to_string(rule.body.size()));
    answer.body = rule.body;
    return answer;
}

// Each extra header replaces every same-named header, compared case-insensitively, and is appended
// at the end.
void add_extra_headers(const FaultRule& rule, HttpMessage* answer) {
    for (const auto& [name, value] : rule.extra_headers) {
        std::erase_if(answer->headers,
                      [&](const auto& h) { return lower(h.first) == lower(name); });
        answer->headers.emplace_back(name, value);
    }
}

int port_of(const std::string& endpoint) {
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

} // namespace

// A default rule; take_rule returns it when no added rule matches.
FaultRule FaultRule::pass() {
    return {};
}

// code and message are pasted into the XML as given.
FaultRule FaultRule::s3_error(int status, std::string code, std::string message) {
    FaultRule r;
    r.action = Action::Reply;
    r.status = status;
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
             "</Code><Message>" + message + "</Message><RequestId>fault-proxy</RequestId></Error>";
    return r;
}

FaultRule FaultRule::status_only(int status) {
    FaultRule r;
    r.action = Action::Reply;
    r.status = status;
    return r;
}

FaultRule FaultRule::reply(int status, std::string body) {
    FaultRule r = status_only(status);
    r.body = std::move(body);
    return r;
}

FaultRule FaultRule::delay(milliseconds gap) {
    FaultRule r;
    r.action = Action::Delay;
    r.gap = gap;
    return r;
}

FaultRule FaultRule::hang() {
    FaultRule r;
    r.action = Action::Hang;
    return r;
}

FaultRule FaultRule::close() {
    FaultRule r;
    r.action = Action::Close;
    return r;
}

FaultRule FaultRule::drop_mid_body() {
    FaultRule r;
    r.action = Action::DropMidBody;
    return r;
}

FaultRule FaultRule::stall_mid_body() {
    FaultRule r;
    r.action = Action::StallMidBody;
    return r;
}

FaultRule FaultRule::trickle_body(milliseconds gap) {
    FaultRule r;
    r.action = Action::TrickleBody;
    r.gap = gap;
    return r;
}

FaultRule FaultRule::hold() {
    FaultRule r;
    r.action = Action::Hold;
    return r;
}

FaultRule FaultRule::lose_answer() {
    FaultRule r;
    r.action = Action::LoseAnswer;
    return r;
}

// The prefix travels in body and is sent before flood_bytes of filler.
FaultRule FaultRule::flood(std::uint64_t bytes, int status, std::string prefix) {
    FaultRule r;
    r.action = Action::Flood;
    r.status = status;
    r.body = std::move(prefix);
    r.flood_bytes = bytes;
    return r;
}

FaultRule FaultRule::endless_pages(int keys, bool same_token) {
    FaultRule r;
    r.action = Action::EndlessPages;
    r.page_keys = keys;
    r.same_token = same_token;
    return r;
}

FaultRule FaultRule::drop_mid_upload() {
    FaultRule r;
    r.action = Action::DropMidUpload;
    return r;
}

FaultRule FaultRule::hold_mid_upload() {
    FaultRule r;
    r.action = Action::HoldMidUpload;
    return r;
}

FaultRule FaultRule::slow_upload(milliseconds gap) {
    FaultRule r;
    r.action = Action::SlowUpload;
    r.gap = gap;
    return r;
}

struct FaultProxy::Impl {
    int upstream_port = 0;
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;

    mutable std::mutex mutex; // guards everything below
    std::vector<FaultRule> rules;
    std::vector<SeenRequest> seen;
    std::vector<std::thread> workers;
    // The ticket tells apart two held requests with the same target, so releasing by target frees
    // exactly one of them.
    std::vector<std::pair<std::uint64_t, std::string>> holding; // ticket, target
    std::uint64_t next_ticket = 0;
    std::condition_variable released;

    // Returns when the request is released or the proxy ends (false then).
    bool wait_for_release(const std::string& target) {
        // Tickets come from next_ticket under the mutex, so each one is unique. The 20 ms wait
        // lets a waiter see stop even without a notify; it then returns false and leaves its entry
        // in holding.
        std::unique_lock lock(mutex);
        const std::uint64_t ticket = next_ticket++;
        holding.emplace_back(ticket, target);
        const auto still_held = [&] {
            return std::any_of(holding.begin(), holding.end(),
                               [&](const auto& h) { return h.first == ticket; });
        };
        while (still_held()) {
            if (stop) {
                return false;
            }
            released.wait_for(lock, milliseconds(20));
        }
        return true;
    }

    // Counts pages across all connections; endless_page uses it to make keys and tokens unique.
    std::atomic<std::uint64_t> pages_sent{0};

    FaultRule take_rule(const std::string& method, const std::string& target,
                        std::string_view head) {
        // Rules are tried in the order they were added, and the first match wins. uses 0 means
        // used up; a negative count is never decremented, so the rule matches without limit; a
        // positive one drops by one per match. An empty method or header matches any request, and
        // an empty target_part matches every target. A copy is returned, so later edits to the
        // list do not affect the request being served.
        std::lock_guard lock(mutex);
        for (FaultRule& r : rules) {
            if (r.uses != 0 && (r.method.empty() || r.method == method) &&
                target.find(r.target_part) != std::string::npos &&
                (r.header.empty() || head_carries(head, r.header))) {
                if (r.uses > 0) {
                    --r.uses;
                }
                return r;
            }
        }
        return FaultRule::pass();
    }

    // Whether the request head (its lines up to the blank one) has a header of that name.
    static bool head_carries(std::string_view head, const std::string& name) {
        // The search starts after the first CRLF, skipping the start line, and stops at the blank
        // line, so body bytes in the peek are never matched. The trailing colon makes the prefix
        // test an exact, case-insensitive name match.
        const std::string wanted = lower(name) + ":";
        std::size_t at = head.find("\r\n");
        while (at != std::string_view::npos && at + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", at + 2);
            const std::string line(head.substr(
                at + 2, end == std::string_view::npos ? std::string_view::npos : end - at - 2));
            if (line.empty()) {
                return false;
            }
            if (lower(line.substr(0, wanted.size())) == wanted) {
                return true;
            }
            at = end;
        }
        return false;
    }

    // The second space-separated field: "PUT /b/k?x=1 HTTP/1.1" gives "/b/k?x=1".
    static std::string target_of(const HttpMessage& request) {
        const auto sp1 = request.start_line.find(' ');
        const auto sp2 = request.start_line.find(' ', sp1 + 1);
        return request.start_line.substr(sp1 + 1, sp2 - sp1 - 1);
    }

    // Notes the request among the seen ones; returns its index there.
    std::size_t record(const HttpMessage& request) {
        SeenRequest s;
        s.method = request.start_line.substr(0, request.start_line.find(' '));
        s.target = target_of(request);
        for (const auto& [n, v] : request.headers) {
            s.headers[lower(n)] = v;
        }
        s.body_size = request.body.size();
        std::lock_guard lock(mutex);
        seen.push_back(s);
        return seen.size() - 1;
    }

    void serve(int fd) {
        // The rule decides how the request body is read, so peek at the request's head first.
        char peek[4096] = {};
        std::string_view line;
        // MSG_PEEK leaves the bytes in the socket, so read_request reads the head again in full.
        // The loop ends on the blank line, a full 4096-byte buffer (a longer head is matched on
        // its first 4096 bytes only), a closed peer or stop, trying at most 1000 times about 1 ms
        // apart.
        for (int tries = 0; tries < 1000 && wait_readable(fd, stop); ++tries) {
            const ssize_t n = ::recv(fd, peek, sizeof peek, MSG_PEEK);
            line = std::string_view(peek, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n <= 0 || line.find("\r\n\r\n") != std::string_view::npos ||
                line.size() == sizeof peek) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(1)); // the rest of the head is on its way
        }
        const std::string head(line);
        line = line.substr(0, line.find("\r\n"));
        const std::string method(line.substr(0, line.find(' ')));
        const auto sp = line.find(' ');
        // A line with no space yields an empty target, which only rules with an empty target_part
        // match.
        const std::string peeked_target(sp == std::string_view::npos
                                            ? std::string_view()
                                            : line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1));
        // The rule is taken before the body is read, since it decides how the body is read.
        const FaultRule rule = take_rule(method, peeked_target, head);
        HttpMessage request;
        const milliseconds read_gap =
            rule.action == FaultRule::Action::SlowUpload ? rule.gap : milliseconds(0);
        std::function<bool(const HttpMessage&)> halfway;
        if (rule.action == FaultRule::Action::DropMidUpload) {
            // The partial request is recorded, and false makes read_request fail, so the
            // connection closes with about half the body read and no answer.
            halfway = [&](const HttpMessage& m) {
                record(m);
                return false;
            };
        } else if (rule.action == FaultRule::Action::HoldMidUpload) {
            // Blocks mid-body until released. The lambda's reference captures stay valid because
            // read_request calls it before serve returns.
            halfway = [&](const HttpMessage& m) { return wait_for_release(target_of(m)); };
        }
        // A failed or aborted read closes without any answer; for DropMidUpload this is the
        // intended outcome.
        if (!read_request(fd, stop, read_gap, &request, halfway)) {
            ::close(fd);
            return;
        }
        // Recorded before answering, so request_count already includes a request whose answer is
        // later lost or withheld.
        const std::size_t seen_at = record(request);
        FaultRule acting = rule;
        if (rule.action == FaultRule::Action::Hold) {
            if (rule.lose_after) {
                if (!nap(*rule.lose_after, stop)) {
                    ::close(fd);
                    return;
                }
                // The descriptor stays open until the end so that no other connection takes its
                // number while the held request waits.
                ::shutdown(fd, SHUT_RDWR);
                // After shutdown the client sees its connection end, yet the request still waits
                // for release and then goes upstream as LoseAnswer. The upstream thus acts on a
                // request whose answer the client never gets.
                acting.action = FaultRule::Action::LoseAnswer;
            }
            if (!wait_for_release(target_of(request))) {
                ::close(fd);
                return;
            }
        }
        // A HEAD request gets the head without the body.
        respond(fd, acting, request, method == "HEAD", seen_at);
        ::close(fd);
    }

    void respond(int fd, const FaultRule& rule, const HttpMessage& request, bool head_only,
                 std::size_t seen_at) {
        using A = FaultRule::Action;
        // Hang, Close, Flood, EndlessPages and Reply answer without contacting upstream; the
        // actions after them forward the request unless rule.canned is set.
        if (rule.action == A::Hang) {
            linger_silently(fd, stop);
            return;
        }
        // Returning without writing lets serve close the connection, so the client sees the
        // connection closed after its whole request was read.
        if (rule.action == A::Close) {
            return;
        }
        if (rule.action == A::Flood) {
            flood(fd, rule, head_only);
            return;
        }
        if (rule.action == A::EndlessPages) {
            HttpMessage answer = canned_answer(FaultRule::reply(200, endless_page(rule, request)));
            send_all(fd, answer.head_closing() + (head_only ? std::string() : answer.body));
            return;
        }
        if (rule.action == A::Reply) {
            HttpMessage answer = canned_answer(rule);
            add_extra_headers(rule, &answer);
            send_all(fd, answer.head_closing() + (head_only ? std::string() : answer.body));
            return;
        }
        // Delay naps before forwarding; a stop during the nap leaves the client without an answer.
        if (rule.action == A::Delay && !nap(rule.gap, stop)) {
            return;
        }
        // When canned is set, the rule's own status and body stand in for the upstream answer, and
        // the body faults below shape that answer instead.
        std::optional<HttpMessage> answer =
            rule.canned ? canned_answer(rule) : forward(upstream_port, request, stop);
        if (!answer) {
            send_all(fd,
                     "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // The status line "HTTP/1.1 404 Not Found" gives atoi("404 Not Found") = 404. The lock is
        // needed because other workers may grow seen at the same time.
        if (!rule.canned) {
            const std::string& line = answer->start_line;
            std::lock_guard lock(mutex);
            seen[seen_at].upstream_status = std::atoi(line.substr(line.find(' ') + 1).c_str());
        }
        // The upstream has acted and its status is recorded, but the client gets nothing before
        // serve closes the connection.
        if (rule.action == A::LoseAnswer) {
            return;
        }
        add_extra_headers(rule, &*answer);
        // Content-Length still states the full body, so the truncated answers below look short to
        // the client.
        const std::string head = answer->head_closing();
        const std::string& body = answer->body;
        switch (rule.action) {
        // Half the body rounded down, e.g. 500 of 1001 bytes, then serve closes the connection.
        case A::DropMidBody:
            send_all(fd, head + body.substr(0, body.size() / 2));
            return;
        case A::StallMidBody:
            send_all(fd, head + body.substr(0, body.size() / 2));
            linger_silently(fd, stop);
            return;
        // 1024-byte pieces, each sent after one gap: 3000 bytes go out as 1024, 1024 and 952 after
        // three naps.
        case A::TrickleBody:
            if (!send_all(fd, head)) {
                return;
            }
            for (std::size_t pos = 0; pos < body.size(); pos += 1024) {
                if (!nap(rule.gap, stop) || !send_all(fd, body.substr(pos, 1024))) {
                    return;
                }
            }
            return;
        default:
            send_all(fd, head + body);
        }
    }

    // The head and the prefix, then filler in 64 KiB pieces until all is sent or the client
    // hangs up (as a client with a byte limit does).
    void flood(int fd, const FaultRule& rule, bool head_only) {
        // Without flood_sized there is no Content-Length, so only the closing connection marks the
        // body's end.
        HttpMessage answer;
        answer.start_line = "HTTP/1.1 " + std::to_string(rule.status) + " " + reason(rule.status);
        if (rule.flood_sized) {
            answer.headers.emplace_back("Content-Length",
                                        std::to_string(rule.body.size() + rule.flood_bytes));
        }
        add_extra_headers(rule, &answer);
        if (!send_all(fd, answer.head_closing()) || head_only || !send_all(fd, rule.body)) {
            return;
        }
        const std::string filler(64 * 1024, 'a');
        // Stop is checked once per 64 KiB piece: flood_bytes 100000 sends 65536 and then 34464
        // bytes of 'a'.
        for (std::uint64_t left = rule.flood_bytes; left > 0 && !stop;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
            if (!send_all(fd, std::string_view(filler).substr(0, n))) {
                return;
            }
            left -= n;
        }
    }

    // One ListBucketResult page under the request's prefix, truncated, with a next token.
    std::string endless_page(const FaultRule& rule, const HttpMessage& request) {
        const std::uint64_t n = pages_sent++;
        // Everything after the method, including " HTTP/1.1"; that trailing space is what ends a
        // prefix that is the last query parameter.
        const std::string target = request.start_line.substr(request.start_line.find(' ') + 1);
        std::string prefix;
        if (auto at = target.find("prefix="); at != std::string::npos) {
            prefix = target.substr(at + 7, target.find_first_of("& ", at) - at - 7);
            // Only "%2F" is decoded. Example: "GET /b?list-type=2&prefix=logs%2F HTTP/1.1" as page
            // 3 with 2 keys and empty key_tail gives keys "logs/p3-0" and "logs/p3-1" and the
            // token "t3", or "again" when same_token is set.
            for (std::size_t pct; (pct = prefix.find("%2F")) != std::string::npos;) {
                prefix.replace(pct, 3, "/");
            }
        }
        // Every page claims to be truncated, so a client that follows the tokens keeps asking for
        // more pages.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult>"
                          "<IsTruncated>true</IsTruncated>";
        for (int i = 0; i < rule.page_keys; ++i) {
            xml += "<Contents><Key>" + prefix + "p" + std::to_string(n) + "-" + std::to_string(i) +
                   rule.key_tail + "</Key>" + rule.contents_extra + "</Contents>";
        }
        xml += "<NextContinuationToken>" +
               (rule.same_token ? std::string("again") : "t" + std::to_string(n)) +
               "</NextContinuationToken></ListBucketResult>";
        return xml;
    }

    void accept_loop() {
        while (!stop) {
            if (!wait_readable(listen_fd, stop)) {
                break;
            }
            // Each connection gets its own worker thread, kept under the mutex so the destructor
            // can join it.
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }
};

FaultProxy::FaultProxy(std::string upstream_endpoint) : m_impl(std::make_unique<Impl>()) {
    if (upstream_endpoint.empty()) {
        // An empty endpoint falls back to moto_endpoint() from support/moto.h.
        upstream_endpoint = moto_endpoint();
    }
    m_impl->upstream_port = port_of(upstream_endpoint);
    m_impl->listen_fd = listen_loopback(&m_impl->port);
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

// Stop is set and the acceptor joined first, so no worker is added after the swap. The workers are
// joined outside the lock because record, take_rule and the hold waits take the same mutex; held
// requests notice stop within 20 ms.
FaultProxy::~FaultProxy() {
    m_impl->stop = true;
    m_impl->acceptor.join();
    ::close(m_impl->listen_fd);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_impl->mutex);
        workers.swap(m_impl->workers);
    }
    for (auto& t : workers) {
        t.join();
    }
}

std::string FaultProxy::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

void FaultProxy::add(FaultRule rule) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->rules.push_back(std::move(rule));
}

std::size_t FaultProxy::request_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen.size();
}

std::vector<SeenRequest> FaultProxy::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen;
}

// Targets in holding order; the same target can appear more than once.
std::vector<std::string> FaultProxy::held() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> targets;
    for (const auto& h : m_impl->holding) {
        targets.push_back(h.second);
    }
    return targets;
}

void FaultProxy::release(const std::string& target) {
    {
        std::lock_guard lock(m_impl->mutex);
        auto& holding = m_impl->holding;
        // An empty target releases every held request; otherwise only the first entry with exactly
        // that target is removed.
        if (target.empty()) {
            holding.clear();
        } else if (auto it = std::find_if(holding.begin(), holding.end(),
                                          [&](const auto& h) { return h.second == target; });
                   it != holding.end()) {
            holding.erase(it);
        }
    }
    // Notifying after the lock is dropped lets the woken waiters take the mutex at once; they also
    // recheck every 20 ms.
    m_impl->released.notify_all();
}

struct SelfSignedTlsServer::Impl {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> requests{0};
    // Counts every accepted TCP connection before its handshake, so clients that refuse the
    // certificate count too; requests counts only those answered after a successful handshake.
    std::atomic<std::size_t> handshakes{0};
    std::thread acceptor;
    SSL_CTX* ctx = nullptr;
    std::string pem;
    std::string hash_name;

    bool make_context(CertificateFlaw flaw) {
        const bool expired = flaw == CertificateFlaw::Expired;
        const bool other_host = flaw == CertificateFlaw::OtherHost;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // Version numbers count from 0, so 2 makes an X.509 v3 certificate, which the
        // subjectAltName extension needs.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -2 * 24 * 3600 : -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -24 * 3600 : 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        const char* host = other_host ? "elsewhere.invalid" : "127.0.0.1";
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3{};
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        const char* alt_name = other_host ? "DNS:elsewhere.invalid" : "IP:127.0.0.1";
        if (X509_EXTENSION* san =
                X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, alt_name)) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        X509_sign(cert, key, EVP_sha256());
        // The PEM lets a test hand this exact certificate to a client as trusted.
        if (BIO* out = BIO_new(BIO_s_mem())) {
            PEM_write_bio_X509(out, cert);
            char* data = nullptr;
            const long n = BIO_get_mem_data(out, &data);
            pem.assign(data, static_cast<std::size_t>(n));
            BIO_free(out);
        }
        char hash[16];
        // The subject name hash printed as 8 hex digits plus ".0", the file name under which
        // OpenSSL looks certificates up in a hashed directory.
        std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert));
        hash_name = hash;
        ctx = SSL_CTX_new(TLS_server_method());
        const bool ok = ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx, key) == 1;
        // The context keeps its own references to the certificate and key, so the local ones are
        // released here.
        X509_free(cert);
        EVP_PKEY_free(key);
        return ok;
    }

    void answer(SSL* ssl) {
        std::string head;
        char buf[4096];
        // Only the head is read; any body is ignored.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            head.append(buf, static_cast<std::size_t>(n));
        }
        // Counted before the answer goes out, so a client that has its answer sees the count.
        ++requests;
        const std::string_view ok =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, ok.data(), static_cast<int>(ok.size()));
    }

    // Connections are served one after another on the acceptor thread itself.
    void accept_loop() {
        while (wait_readable(listen_fd, stop)) {
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            ++handshakes;
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            // Fails when the client refuses our certificate, as it should unless told to trust it.
            if (SSL_accept(ssl) == 1) {
                answer(ssl);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }
};

SelfSignedTlsServer::SelfSignedTlsServer(CertificateFlaw flaw) : m_impl(std::make_unique<Impl>()) {
    // OpenSSL writes to the socket itself: a client that refused the certificate and hung up
    // must not end the test.
    signal(SIGPIPE, SIG_IGN);
    m_impl->make_context(flaw);
    m_impl->listen_fd = listen_loopback(&m_impl->port);
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
    m_impl->stop = true;
    m_impl->acceptor.join();
    ::close(m_impl->listen_fd);
    // Freed only after the join, since the acceptor thread uses ctx.
    SSL_CTX_free(m_impl->ctx);
}

std::string SelfSignedTlsServer::endpoint() const {
    return "https://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string SelfSignedTlsServer::certificate_pem() const {
    return m_impl->pem;
}

std::string SelfSignedTlsServer::certificate_hash_name() const {
    return m_impl->hash_name;
}

std::size_t SelfSignedTlsServer::requests() const {
    return m_impl->requests.load();
}

std::size_t SelfSignedTlsServer::handshakes() const {
    return m_impl->handshakes.load();
}

struct TunnelProxy::Impl {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::vector<std::thread> connections;
    mutable std::mutex mutex;
    std::vector<std::string> lines;

    // "host:port" of 127.0.0.1 only: nothing leaves loopback.
    static int connect_to(std::string_view authority) {
        const auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            return -1;
        }
        const std::string host(authority.substr(0, colon));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port =
            htons(static_cast<uint16_t>(std::stoi(std::string(authority.substr(colon + 1)))));
        if (host != "127.0.0.1" || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
            return -1;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // POLLHUP and POLLERR also trigger a recv, which then returns 0 or fails and ends the relay;
    // either side closing ends both directions.
    void pipe(int a, int b) {
        char buf[16384];
        while (!stop) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0 ||
                    !send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) {
                    return;
                }
            }
        }
    }

    void serve(int client) {
        std::string head;
        char buf[4096];
        // Reads until the blank line, a closed peer or stop; bytes after the head stay in head.
        while (head.find("\r\n\r\n") == std::string::npos && wait_readable(client, stop)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            head.append(buf, static_cast<std::size_t>(n));
        }
        const auto eol = head.find("\r\n");
        // Without even a complete first line, the client is closed with no answer and nothing is
        // logged.
        if (eol == std::string::npos) {
            ::close(client);
            return;
        }
        const std::string line = head.substr(0, eol);
        {
            std::lock_guard lock(mutex);
            // Logged before connecting, so requests to refused targets still show up in
            // request_lines().
            lines.push_back(line);
        }
        // "CONNECT host:port HTTP/1.1" or "GET http://host:port/path HTTP/1.1".
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const bool tunnel = line.starts_with("CONNECT ");
        if (!tunnel && target.starts_with("http://")) {
            target = target.substr(7, target.find('/', 7) - 7);
        }
        const int upstream = connect_to(target);
        if (upstream < 0) {
            send_all(client,
                     "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            // For CONNECT the client first gets the 200, then any bytes it sent right after its
            // CONNECT head are passed on. A plain request is forwarded with its head unchanged,
            // absolute URI included.
            const bool sent =
                tunnel ? send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                             send_all(upstream,
                                      std::string_view(head).substr(head.find("\r\n\r\n") + 4))
                       : send_all(upstream, head);
            if (sent) {
                pipe(client, upstream);
            }
            ::close(upstream);
        }
        ::close(client);
    }

    // One thread per connection; the destructor joins them all, and each ends within about 50 ms
    // of stop.
    void accept_loop() {
        while (wait_readable(listen_fd, stop)) {
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd >= 0) {
                connections.emplace_back([this, fd] { serve(fd); });
            }
        }
    }
};

TunnelProxy::TunnelProxy() : m_impl(std::make_unique<Impl>()) {
    m_impl->listen_fd = listen_loopback(&m_impl->port);
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

TunnelProxy::~TunnelProxy() {
    m_impl->stop = true;
    m_impl->acceptor.join();
    for (auto& t : m_impl->connections) {
        t.join();
    }
    ::close(m_impl->listen_fd);
}

std::string TunnelProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::vector<std::string> TunnelProxy::request_lines() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lines;
}

// Binds a kernel-chosen port and closes it at once, so a connection to it is refused while nothing
// else takes the port.
int closed_loopback_port() {
    int port = 0;
    const int fd = listen_loopback(&port);
    ::close(fd);
    return port;
}

} // namespace varnholt::test
