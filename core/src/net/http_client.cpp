#include "net/http_client.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "net/curl_handles.h"
#include "net/environment.h"
#include "util/c_callback.h"
#include "util/utf8.h"

namespace varnholt::net {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

const std::string kNoBody;

Failure make_failure(Failure::Kind kind, std::string detail) {
    return Failure{kind, std::move(detail)};
}

// What one exchange has seen so far. The time-out limits run only while no body moves.
struct Transfer {
    BodySource* upload = nullptr;
    std::uint64_t offset = 0;
    BodySink* sink = nullptr;
    bool sinking = false; // the answer is a success: its body goes to the sink
    // The source or the sink refused: the exchange ended for a local reason.
    bool source_failed = false;
    bool sink_failed = false;

    Steady::time_point phase_since = Steady::now();
    Steady::time_point last_move = phase_since;
    Steady::duration waited{0};
    bool moving = false;
    // The last request byte went to the socket; while the kernel still holds unsent bytes the
    // body is moving, so the wait for headers starts only once they are gone.
    bool upload_handed_over = false;
    int unsent = -1;

    bool headers_done = false;
    long status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::uint64_t received = 0; // of the answer's body, held or handed to the sink
    std::uint64_t max_body = 0;
    bool head = false;      // a HEAD answer's Content-Length is the object's, with no body after it
    bool too_large = false; // the body passed its limit; the transfer was stopped there

    void start_moving(Steady::time_point now) {
        if (!moving) {
            waited += now - phase_since;
            moving = true;
        }
        last_move = now;
    }
    void start_waiting(Steady::time_point now) {
        if (moving) {
            moving = false;
            phase_since = now;
        }
    }
    Steady::duration waited_until(Steady::time_point now) const {
        return moving ? waited : waited + (now - phase_since);
    }

    // Thrown inside a callback; rethrown once libcurl has returned.
    std::exception_ptr error;
};

constexpr std::uint64_t kDefaultUploadBuffer = 64 * 1024;
constexpr std::uint64_t kLargeUploadBuffer = 1024 * 1024;

size_t read_body(char* buf, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    return util::c_callback(
        "request body", &t->error, size_t{CURL_READFUNC_ABORT}, [&]() -> size_t {
            const auto now = Steady::now();
            const std::uint64_t left = t->upload->size() - t->offset;
            if (left == 0) {
                t->upload_handed_over = t->moving;
                return 0;
            }
            const std::optional<std::size_t> got = t->upload->read(
                buf, static_cast<std::size_t>(std::min<std::uint64_t>(size * n, left)));
            // A body that ends early would leave libcurl waiting for the rest it announced.
            if (!got || *got == 0 || *got > left) {
                t->source_failed = true;
                return CURL_READFUNC_ABORT;
            }
            t->start_moving(now);
            t->offset += *got;
            // libcurl asks no further once it has the announced length, so the last piece marks it.
            t->upload_handed_over = t->offset == t->upload->size();
            return *got;
        });
}

// libcurl rewinds when it resends on a fresh connection after a reused one died; the body then
// starts again from its first byte.
int seek_body(void* user, curl_off_t offset, int origin) noexcept {
    auto* t = static_cast<Transfer*>(user);
    return util::c_callback("request body", &t->error, int{CURL_SEEKFUNC_FAIL}, [&] {
        if (origin != SEEK_SET || offset != 0) {
            return int{CURL_SEEKFUNC_CANTSEEK};
        }
        if (!t->upload->restart()) {
            t->source_failed = true;
            return int{CURL_SEEKFUNC_FAIL};
        }
        t->offset = 0;
        t->upload_handed_over = false;
        return int{CURL_SEEKFUNC_OK};
    });
}

size_t write_body(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    // Anything but size * n makes libcurl stop the transfer.
    return util::c_callback("answer body", &t->error, size_t{0}, [&]() -> size_t {
        t->last_move = Steady::now();
        const bool success = t->status >= 200 && t->status < 300;
        const std::uint64_t limit = success ? t->max_body : kErrorBodyMaxBytes;
        if (t->received + size * n > limit) {
            // An error answer keeps its head, where the code and message stand.
            if (!success) {
                t->body.append(data, limit - t->body.size());
            }
            t->too_large = true;
            return size_t{0};
        }
        t->received += size * n;
        if (t->sinking) {
            if (!t->sink->write(std::string_view(data, size * n))) {
                t->sink_failed = true;
                return size_t{0};
            }
        } else {
            t->body.append(data, size * n);
        }
        return size * n;
    });
}

std::size_t take_header(Transfer* t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer before it is forgotten.
        t->headers.clear();
        t->headers_done = false;
        const auto sp = line.find(' ');
        t->status = sp == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        if (t->status >= 200) {
            t->headers_done = true;
            t->start_moving(Steady::now());
            t->received = 0;
            const std::optional<std::uint64_t> length = content_length_of(t->headers);
            // An answer that says it is too long is not read at all.
            if (t->status < 300 && !t->head && length && *length > t->max_body) {
                t->too_large = true;
                return 0;
            }
            t->sinking = t->sink != nullptr && t->status < 300;
            if (t->sinking && !t->sink->begin(length)) {
                t->sink_failed = true;
                return 0; // anything but the line's length ends the exchange
            }
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = util::ascii_lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-length" && t->status >= 200 && t->status < 300 && !t->sink) {
            // A hint only; a lying header must not make us reserve gigabytes.
            const auto len = std::strtoull(value.c_str(), nullptr, 10);
            t->body.reserve(std::min<unsigned long long>({len, t->max_body, 256ULL << 20}));
        }
        t->headers[std::move(name)] = std::move(value);
    }
    return line.size();
}

size_t read_header(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    return util::c_callback("answer header", &t->error, size_t{0},
                            [&] { return take_header(t, std::string_view(data, size * n)); });
}

// The sockets libcurl wants watched and when it wants to be called without socket activity.
// poll(2) takes any descriptor number, unlike an fd_set.
struct Watch {
    std::map<curl_socket_t, int> sockets; // descriptor → CURL_POLL_IN/OUT/INOUT
    std::optional<Steady::time_point> timer;
    std::exception_ptr error; // thrown inside a callback; rethrown once libcurl has returned

    static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) noexcept {
        auto* w = static_cast<Watch*>(user);
        return util::c_callback("socket watch", &w->error, -1, [&] {
            if (what == CURL_POLL_REMOVE) {
                w->sockets.erase(s);
            } else {
                w->sockets[s] = what;
            }
            return 0;
        });
    }
    static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
        auto* w = static_cast<Watch*>(user);
        if (timeout_ms < 0) {
            w->timer.reset();
        } else {
            w->timer = Steady::now() + milliseconds(timeout_ms);
        }
        return 0;
    }
};

// While the request body drains from the socket's send queue, each change of the queue counts
// as movement; an empty queue starts the wait for the answer's headers.
void watch_unsent(const Watch& watch, Transfer* t, Steady::time_point now) {
    int unsent = 0;
    bool found = false;
    for (auto it = watch.sockets.begin(); it != watch.sockets.end() && !found; ++it) {
        found = ::ioctl(it->first, SIOCOUTQ, &unsent) == 0;
    }
    if (!found || unsent == 0) {
        t->start_waiting(now);
        return;
    }
    if (unsent != t->unsent) {
        t->unsent = unsent;
        t->last_move = now;
    }
}

// Waits at most `wait` for socket activity or libcurl's timer and lets libcurl act on it.
CURLMcode poll_once(CURLM* multi, Watch& watch, milliseconds wait, int& running) {
    const auto now = Steady::now();
    if (watch.timer) {
        const auto due = std::chrono::ceil<milliseconds>(*watch.timer - now);
        wait = std::clamp(due, milliseconds(0), wait);
    }
    std::vector<pollfd> fds;
    fds.reserve(watch.sockets.size());
    for (const auto& [fd, what] : watch.sockets) {
        short events = 0;
        events |= (what & CURL_POLL_IN) != 0 ? POLLIN : 0;
        events |= (what & CURL_POLL_OUT) != 0 ? POLLOUT : 0;
        fds.push_back(pollfd{fd, events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
        return CURLM_INTERNAL_ERROR;
    }
    for (const pollfd& p : fds) {
        if (ready <= 0 || p.revents == 0) {
            continue;
        }
        int flags = 0;
        flags |= (p.revents & (POLLIN | POLLHUP)) != 0 ? CURL_CSELECT_IN : 0;
        flags |= (p.revents & POLLOUT) != 0 ? CURL_CSELECT_OUT : 0;
        flags |= (p.revents & (POLLERR | POLLNVAL)) != 0 ? CURL_CSELECT_ERR : 0;
        if (const CURLMcode rc = curl_multi_socket_action(multi, p.fd, flags, &running);
            rc != CURLM_OK) {
            return rc;
        }
    }
    if (watch.timer && *watch.timer <= Steady::now()) {
        watch.timer.reset();
        return curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    return CURLM_OK;
}

// Renders a failed transfer, before a whole answer head arrived, the way the page recognises
// connection failures.
Failure classify(CURLcode rc, const char* errbuf) {
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    // libcurl refuses a header line over 100 KiB as if it had run out of memory (the one buffer
    // an answer makes it grow before its head is complete), and a head over 300 KiB in all as a
    // receive error.
    if (rc == CURLE_OUT_OF_MEMORY ||
        (rc == CURLE_RECV_ERROR && why.starts_with("Too large response headers"))) {
        return make_failure(Failure::Kind::Connection,
                            "the server's response headers are too large");
    }
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return make_failure(Failure::Kind::Connection, "dns error: " + why);
    case CURLE_COULDNT_CONNECT:
        return make_failure(Failure::Kind::Connection, "tcp connect error: " + why);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CERTPROBLEM:
        return make_failure(Failure::Kind::Certificate, "invalid peer certificate: " + why);
    case CURLE_SSL_CONNECT_ERROR:
        return make_failure(Failure::Kind::Connection, "tls handshake error: " + why);
    case CURLE_OPERATION_TIMEDOUT:
        return make_failure(Failure::Kind::Timeout, why);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return make_failure(Failure::Kind::Construction, why);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return make_failure(Failure::Kind::Unreadable, why);
    default:
        return make_failure(Failure::Kind::Connection, "io error: " + why);
    }
}

Failure out_of_memory() {
    return make_failure(Failure::Kind::Connection, "io error: out of memory");
}

} // namespace

std::optional<std::uint64_t> content_length_of(const std::map<std::string, std::string>& headers) {
    const auto found = headers.find("content-length");
    if (found == headers.end()) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const std::string& text = found->second;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

// One worker's libcurl state: an easy handle and the multi handle that drives it, whose
// connection cache keeps the lane's connections open between its exchanges. A lane serves one
// exchange at a time, so no connection is ever used by two threads at once: libcurl 7.88 calls a
// connection cache shared between concurrent threads unsafe, and with one, concurrent workers
// kept opening new connections. DNS answers and TLS sessions, which are safe to share, are shared
// between the lanes through the client's share handle, so a new connection resumes a session.
struct Lane {
    Watch watch; // before the multi handle: libcurl may report a socket's removal at cleanup
    CurlMulti multi;
    CurlEasy easy;
};

struct HttpClient::Shared {
    ClientOptions options;
    Environment environment;
    CurlShare share; // before the lanes, whose handles use it
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex lanes_mutex;
    std::vector<std::unique_ptr<Lane>> idle_lanes; // the most recently used last

    // An idle lane, or a new one (nullptr when libcurl has no memory).
    std::unique_ptr<Lane> take_lane() {
        {
            std::lock_guard lock(lanes_mutex);
            if (!idle_lanes.empty()) {
                std::unique_ptr<Lane> lane = std::move(idle_lanes.back());
                idle_lanes.pop_back();
                return lane;
            }
        }
        auto lane = std::make_unique<Lane>();
        lane->multi.reset(curl_multi_init());
        lane->easy.reset(curl_easy_init());
        if (!lane->multi || !lane->easy) {
            return nullptr;
        }
        CURLM* multi = lane->multi.get();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Watch::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &lane->watch);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Watch::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &lane->watch);
        return lane;
    }
    void return_lane(std::unique_ptr<Lane> lane) {
        std::lock_guard lock(lanes_mutex);
        idle_lanes.push_back(std::move(lane));
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

HttpClient::HttpClient(ClientOptions options) : m_shared(std::make_unique<Shared>()) {
    ensure_curl_global();
    m_shared->options = options;
    m_shared->environment = read_environment();
    // Without a share handle each lane resolves names and makes TLS sessions of its own.
    m_shared->share.reset(curl_share_init());
    if (CURLSH* share = m_shared->share.get()) {
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, m_shared.get());
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

HttpClient::~HttpClient() = default;

std::expected<Response, Failure> HttpClient::perform(const Request& request,
                                                     const Limits& limits) const {
    Steady::duration waited{0};
    bool budget_ran_out = false;
    return perform(request, limits, waited, budget_ran_out);
}

std::expected<Response, Failure> HttpClient::perform(const Request& request, const Limits& limits,
                                                     Steady::duration& waited,
                                                     bool& budget_ran_out) const {
    const ClientOptions& options = m_shared->options;
    const Environment& environment = m_shared->environment;
    CurlHeaders headers;
    for (const std::string& line : request.header_lines) {
        if (!headers.add(line)) {
            return std::unexpected(out_of_memory());
        }
    }

    Transfer t;
    BytesSource no_body(kNoBody);
    t.upload = request.body != nullptr ? request.body : &no_body;
    t.max_body = request.max_body;
    t.head = request.method == Method::Head;
    t.sink = request.sink;
    // Every exchange sends the body from its first byte.
    if (!t.upload->restart()) {
        return std::unexpected(make_failure(Failure::Kind::Local, t.upload->failure()));
    }
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    std::unique_ptr<Lane> lane = m_shared->take_lane();
    if (!lane) {
        return std::unexpected(out_of_memory());
    }
    CURL* easy = lane->easy.get();
    CURLM* multi = lane->multi.get();
    // Every option is set afresh; the connections, DNS answers and sessions stay.
    curl_easy_reset(easy);
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    if (options.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (m_shared->share) {
        curl_easy_setopt(easy, CURLOPT_SHARE, m_shared->share.get());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &read_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (limits.connect_limit) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_limit->count()));
    }
    if (environment.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, environment.ca_file->c_str());
    }
    if (environment.ca_dir) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, environment.ca_dir->c_str());
    }
    if (!options.verify_tls) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    const bool https = util::ascii_lower(request.url.substr(0, 8)) == "https://";
    const EnvironmentProxy& proxy = https ? environment.https : environment.http;
    if (proxy.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy->c_str());
    }
    // Always set: libcurl would otherwise read no_proxy itself, without the loopback hosts. Its
    // list matches names as written, so a loopback address spelt another way is caught here.
    const auto url = ParsedUrl::parse(request.url);
    const auto host = url ? url->part(CURLUPART_HOST) : std::nullopt;
    curl_easy_setopt(easy, CURLOPT_NOPROXY,
                     host && is_loopback_host(*host) ? "*" : proxy.no_proxy.c_str());
    switch (request.method) {
    case Method::Head:
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        break;
    case Method::Get:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        break;
    case Method::Put:
    case Method::Post:
        if (request.method == Method::Put) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(t.upload->size()));
        } else {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t.upload->size()));
        }
        // libcurl asks its read callback for at most 64 KiB at a time by default: a large body
        // then costs a callback, a send and (for a file) a read per 64 KiB.
        if (t.upload->size() > kDefaultUploadBuffer) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE,
                             static_cast<long>(std::min(t.upload->size(), kLargeUploadBuffer)));
        }
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_body);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_body);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
        break;
    case Method::Delete:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }

    Watch& watch = lane->watch;
    watch.error = nullptr;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return std::unexpected(out_of_memory());
    }
    // The easy handle leaves the multi handle once the exchange ends, its connection staying in
    // the lane's cache; the lane goes back to the idle ones unless a callback failed in it.
    struct Attached {
        Shared& shared;
        std::unique_ptr<Lane>& lane;
        const Transfer& t;
        ~Attached() {
            curl_multi_remove_handle(lane->multi.get(), lane->easy.get());
            if (!t.error && !lane->watch.error) {
                shared.return_lane(std::move(lane));
            }
        }
    } attached{*m_shared, lane, t};

    const Steady::duration waited_before = waited;
    std::optional<Failure::Kind> timed_out;
    CURLcode rc = CURLE_OK;
    int running = 0;
    CURLMcode mrc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    for (;;) {
        if (mrc != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    rc = msg->data.result;
                }
            }
            break;
        }
        const auto now = Steady::now();
        const bool draining = t.moving && t.upload_handed_over && !t.headers_done;
        if (draining) {
            watch_unsent(watch, &t, now);
        }
        Steady::duration room;
        Failure::Kind on_expiry = Failure::Kind::Timeout;
        if (t.moving) {
            room = limits.stall_limit - (now - t.last_move);
            on_expiry = Failure::Kind::Stalled;
        } else {
            const auto attempt_waited = t.waited_until(now);
            const auto attempt_room = limits.wait_limit - attempt_waited;
            const auto budget_room = limits.wait_budget - (waited_before + attempt_waited);
            if (budget_room <= Steady::duration::zero()) {
                budget_ran_out = true;
            }
            room = std::min(attempt_room, budget_room);
        }
        if (limits.deadline && *limits.deadline - now < room) {
            room = *limits.deadline - now;
            on_expiry = Failure::Kind::Deadline;
        }
        if (room <= Steady::duration::zero()) {
            timed_out = on_expiry;
            break;
        }
        const auto wait_ms = std::clamp<long long>(
            std::chrono::duration_cast<milliseconds>(room).count() + 1, 1, draining ? 20 : 1000);
        mrc = poll_once(multi, watch, milliseconds(wait_ms), running);
    }
    waited = waited_before + t.waited_until(Steady::now());
    // The C frames are gone: a callback's exception goes on as if thrown here.
    if (t.error) {
        std::rethrow_exception(t.error);
    }
    if (watch.error) {
        std::rethrow_exception(watch.error);
    }

    if (t.source_failed) {
        return std::unexpected(make_failure(Failure::Kind::Local, t.upload->failure()));
    }
    if (t.sink_failed) {
        return std::unexpected(make_failure(Failure::Kind::Local, t.sink->failure()));
    }
    if (timed_out) {
        switch (*timed_out) {
        case Failure::Kind::Stalled:
            return std::unexpected(make_failure(*timed_out, "no body byte moved in time"));
        case Failure::Kind::Deadline:
            return std::unexpected(make_failure(*timed_out, "not done by the deadline"));
        default:
            return std::unexpected(make_failure(*timed_out, "no answer in time"));
        }
    }
    if (t.too_large && t.status >= 200 && t.status < 300) {
        return std::unexpected(
            make_failure(Failure::Kind::TooLarge, fmt::format("over {} bytes", t.max_body)));
    }
    if (rc != CURLE_OK) {
        if (t.headers_done && t.status >= 200 && t.status < 300) {
            const std::string why =
                errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
            return std::unexpected(make_failure(Failure::Kind::Body, why));
        }
        if (!t.headers_done) {
            return std::unexpected(classify(rc, errbuf.data()));
        }
        // An error answer whose body broke off is still the service's answer.
    }
    Response response;
    response.status = t.status;
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    response.body_cut = t.too_large;
    return response;
}

} // namespace varnholt::net
