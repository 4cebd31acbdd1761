#include "store/s3_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include "store/names.h"
#include "store/s3_xml.h"
#include "store/sigv4.h"
#include "util/diag.h"

namespace varnholt::store {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTimeoutText = "Connection timed out. Check your network and endpoint URL.";

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return std::nullopt;
    }
    return std::string(v);
}

std::optional<std::string> first_env(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (auto v = env(n)) {
            return v;
        }
    }
    return std::nullopt;
}

void pause_for(const S3Timing& timing, milliseconds d) {
    if (timing.sleep) {
        timing.sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

milliseconds backoff(milliseconds base, std::uint32_t failed_attempt, milliseconds cap) {
    const auto shift = std::min<std::uint32_t>(failed_attempt - 1, 30);
    const auto raw = base.count() * (std::int64_t{1} << shift);
    return milliseconds(std::min<std::int64_t>(raw, cap.count()));
}

S3Failure failure(S3Failure::Kind kind, std::string detail) {
    S3Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

// What one attempt has seen so far. The time-out limits run only while no body moves.
struct Transfer {
    const Bytes* upload = nullptr;
    std::size_t offset = 0;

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
    Bytes body;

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
};

size_t read_body(char* buf, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = std::min(size * n, t->upload->size() - t->offset);
    const auto now = Steady::now();
    if (len == 0) {
        t->upload_handed_over = t->moving;
        return 0;
    }
    t->start_moving(now);
    std::memcpy(buf, t->upload->data() + t->offset, len);
    t->offset += len;
    // libcurl asks no further once it has the announced length, so the last piece marks it.
    t->upload_handed_over = t->offset == t->upload->size();
    return len;
}

// libcurl rewinds when it resends on a fresh connection after a reused one died.
int seek_body(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->upload->size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    t->offset = static_cast<std::size_t>(offset);
    t->upload_handed_over = false;
    return CURL_SEEKFUNC_OK;
}

size_t write_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_move = Steady::now();
    t->body.append(data, size * n);
    return size * n;
}

size_t read_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer before it is forgotten.
        t->headers.clear();
        t->headers_done = false;
        const auto sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        if (t->status >= 200) {
            t->headers_done = true;
            t->start_moving(Steady::now());
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-length" && t->status >= 200 && t->status < 300) {
            // A hint only; a lying header must not make us reserve gigabytes.
            const auto len = std::strtoull(value.c_str(), nullptr, 10);
            t->body.reserve(std::min<unsigned long long>(len, 256ULL << 20));
        }
        t->headers[std::move(name)] = std::move(value);
    }
    return size * n;
}

// While the request body drains from the socket's send queue, each change of the queue counts
// as movement; an empty queue starts the wait for the answer's headers. The transfer's socket
// is found through the multi handle (libcurl names it to CURLINFO_ACTIVESOCKET only afterwards).
void watch_unsent(CURLM* multi, Transfer* t, Steady::time_point now) {
    fd_set readers, writers, errors;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    FD_ZERO(&errors);
    int max_fd = -1;
    int unsent = 0;
    bool found = false;
    if (curl_multi_fdset(multi, &readers, &writers, &errors, &max_fd) == CURLM_OK) {
        for (int fd = 0; fd <= max_fd && !found; ++fd) {
            if (FD_ISSET(fd, &readers) || FD_ISSET(fd, &writers)) {
                found = ::ioctl(fd, SIOCOUTQ, &unsent) == 0;
            }
        }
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

// Renders a failed transfer the way the page recognises connection failures.
S3Failure classify(CURLcode rc, const char* errbuf) {
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return failure(S3Failure::Kind::Connection, "dns error: " + why);
        case CURLE_COULDNT_CONNECT:
            return failure(S3Failure::Kind::Connection, "tcp connect error: " + why);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CERTPROBLEM:
            return failure(S3Failure::Kind::Connection, "invalid peer certificate: " + why);
        case CURLE_SSL_CONNECT_ERROR:
            return failure(S3Failure::Kind::Connection, "tls handshake error: " + why);
        case CURLE_OPERATION_TIMEDOUT:
            return failure(S3Failure::Kind::Timeout, why);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return failure(S3Failure::Kind::Construction, "failed to construct request");
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return failure(S3Failure::Kind::Unreadable, why);
        default:
            return failure(S3Failure::Kind::Connection, "io error: " + why);
    }
}

bool retryable(const S3Failure& f) {
    switch (f.kind) {
        case S3Failure::Kind::Timeout:
        case S3Failure::Kind::Connection:
        case S3Failure::Kind::Body:
            return true;
        case S3Failure::Kind::Service:
            return f.status >= 500 || f.status == 429;
        default:
            return false;
    }
}

const char* method_name(S3Method m) {
    switch (m) {
        case S3Method::Head:
            return "HEAD";
        case S3Method::Get:
            return "GET";
        case S3Method::Put:
            return "PUT";
        case S3Method::Delete:
            return "DELETE";
    }
    return "GET";
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

struct S3Client::Impl {
    S3Settings settings;

    // The endpoint taken apart once; construction_ok is false for anything but http(s).
    bool construction_ok = false;
    std::string base_url;     // scheme://host[:port]
    std::string path_prefix;  // the endpoint's own path, without a trailing '/'
    std::string host_header;
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit Impl(S3Settings s) : settings(std::move(s)) {
        ensure_curl_global();
        parse_endpoint();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        ca_file = env("SSL_CERT_FILE");
        ca_dir = env("SSL_CERT_DIR");
    }

    ~Impl() {
        curl_share_cleanup(share);
        sodium_memzero(settings.secret_key.data(), settings.secret_key.size());
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    void parse_endpoint() {
        CURLU* url = curl_url();
        auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
            char* out = nullptr;
            if (curl_url_get(url, which, &out, flags) != CURLUE_OK || out == nullptr) {
                return std::nullopt;
            }
            std::string s(out);
            curl_free(out);
            return s;
        };
        if (curl_url_set(url, CURLUPART_URL, settings.endpoint.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK) {
            const auto scheme = part(CURLUPART_SCHEME);
            const auto host = part(CURLUPART_HOST);
            if (scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty()) {
                host_header = *host;
                if (auto port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
                    host_header += ":" + *port;
                }
                base_url = *scheme + "://" + host_header;
                path_prefix = part(CURLUPART_PATH).value_or("");
                while (!path_prefix.empty() && path_prefix.back() == '/') {
                    path_prefix.pop_back();
                }
                construction_ok = true;
                // libcurl reads only the lower-case http_proxy; the upper-case form is honoured
                // here as well, as every other S3 client does.
                proxy = *scheme == "https"
                            ? first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                            : first_env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
                no_proxy = first_env({"no_proxy", "NO_PROXY"});
            }
        }
        curl_url_cleanup(url);
    }

    // One attempt. `waited` carries the operation's limited time across attempts; `op_timed_out`
    // tells the caller the operation limit (not just this attempt's) ran out.
    std::expected<S3Response, S3Failure> attempt(const S3Request& request,
                                                 const std::string& payload_hash,
                                                 Steady::duration& waited,
                                                 bool& op_timed_out) const {
        const S3Timing& timing = settings.timing;
        const std::string canonical_uri = path_prefix + object_path(settings.bucket, request.key);
        const std::string query = canonical_query_string(request.query);
        const std::string url = base_url + canonical_uri + (query.empty() ? "" : "?" + query);
        const std::string date = amz_date(std::time(nullptr));

        HeaderList signed_headers{{"host", host_header},
                                  {"x-amz-content-sha256", payload_hash},
                                  {"x-amz-date", date}};
        for (const auto& h : request.headers) {
            signed_headers.push_back(h);
        }
        SigV4Request to_sign{method_name(request.method), canonical_uri, query, signed_headers,
                             payload_hash, date};
        const std::string authorization = sigv4_authorization(
            to_sign, SigV4Credentials{settings.access_key, settings.secret_key, settings.region});

        CurlSlist headers;
        headers.add("Host: " + host_header);
        headers.add("x-amz-date: " + date);
        headers.add("x-amz-content-sha256: " + payload_hash);
        for (const auto& [name, value] : request.headers) {
            // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
            headers.add(value.empty() ? name + ";" : name + ": " + value);
        }
        headers.add("Authorization: " + authorization);
        headers.add("Expect:");
        headers.add("Content-Type:");
        headers.add("Accept:");

        Transfer t;
        static const Bytes kNoBody;
        t.upload = request.body != nullptr ? request.body : &kNoBody;
        std::array<char, CURL_ERROR_SIZE> errbuf{};

        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &read_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (ca_file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file->c_str());
        }
        if (ca_dir) {
            curl_easy_setopt(easy, CURLOPT_CAPATH, ca_dir->c_str());
        }
        if (proxy) {
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
        }
        if (no_proxy) {
            curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy->c_str());
        }
        switch (request.method) {
            case S3Method::Head:
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                break;
            case S3Method::Get:
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
                break;
            case S3Method::Put:
                curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_body);
                curl_easy_setopt(easy, CURLOPT_READDATA, &t);
                curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_body);
                curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
                curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                                 static_cast<curl_off_t>(t.upload->size()));
                break;
            case S3Method::Delete:
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
        }

        // Our own loop instead of curl_easy_perform, so the limits are checked between polls
        // with millisecond precision and the phases (waiting or moving a body) are ours.
        CURLM* multi = curl_multi_init();
        curl_multi_add_handle(multi, easy);
        const Steady::duration waited_before = waited;
        bool timed_out = false;
        CURLcode rc = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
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
                watch_unsent(multi, &t, now);
            }
            Steady::duration room;
            if (t.moving) {
                room = timing.stall_timeout - (now - t.last_move);
            } else {
                const auto attempt_waited = t.waited_until(now);
                const auto attempt_room = timing.attempt_timeout - attempt_waited;
                const auto op_room = timing.operation_timeout - (waited_before + attempt_waited);
                if (op_room <= Steady::duration::zero()) {
                    op_timed_out = true;
                }
                room = std::min(attempt_room, op_room);
            }
            if (room <= Steady::duration::zero()) {
                timed_out = true;
                break;
            }
            const auto wait_ms = std::clamp<long long>(
                std::chrono::duration_cast<milliseconds>(room).count() + 1, 1,
                draining ? 20 : 1000);
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        }
        waited = waited_before + t.waited_until(Steady::now());
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);

        if (timed_out) {
            return std::unexpected(failure(S3Failure::Kind::Timeout,
                                           t.moving ? "no body byte moved in time"
                                                    : "no answer in time"));
        }
        if (rc != CURLE_OK) {
            if (t.headers_done && t.status >= 200 && t.status < 300) {
                const std::string why =
                    errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
                return std::unexpected(failure(S3Failure::Kind::Body, why));
            }
            if (!t.headers_done) {
                return std::unexpected(classify(rc, errbuf.data()));
            }
            // An error answer whose body broke off is still the service's answer.
        }
        return finish(request, std::move(t));
    }

    static std::expected<S3Response, S3Failure> finish(const S3Request& request, Transfer&& t) {
        const bool conditional = std::any_of(request.headers.begin(), request.headers.end(),
                                             [](const auto& h) {
                                                 return lower(h.first) == "if-none-match";
                                             });
        if ((t.status >= 200 && t.status < 300) || (t.status == 304 && conditional)) {
            S3Response response;
            response.status = t.status;
            response.headers = std::move(t.headers);
            response.body = std::move(t.body);
            return response;
        }
        if (t.status < 100) {
            return std::unexpected(failure(S3Failure::Kind::Unreadable, "no HTTP status"));
        }
        S3Failure f;
        f.kind = S3Failure::Kind::Service;
        f.status = t.status;
        if (auto parsed = parse_s3_error_body(t.body)) {
            f.code = std::move(parsed->code);
            f.message = std::move(parsed->message);
        }
        return std::unexpected(std::move(f));
    }
};

std::string S3Response::etag() const {
    auto it = headers.find("etag");
    return it == headers.end() ? std::string() : it->second;
}

S3Client::S3Client(S3Settings settings) : m_impl(std::make_shared<Impl>(std::move(settings))) {}

const std::string& S3Client::bucket() const { return m_impl->settings.bucket; }

const S3Settings& S3Client::settings() const { return m_impl->settings; }

std::expected<S3Response, S3Failure> S3Client::send(const S3Request& request) const {
    if (!m_impl->construction_ok) {
        return std::unexpected(
            failure(S3Failure::Kind::Construction, "failed to construct request"));
    }
    const S3Timing& timing = m_impl->settings.timing;
    // Hash the body in place: a conditional expression over the body would copy it per request.
    const std::string payload_hash =
        request.body != nullptr ? sha256_hex(*request.body) : sha256_hex(std::string_view());
    const std::uint32_t max_attempts = std::max<std::uint32_t>(timing.client_max_attempts, 1);
    Steady::duration waited{0};
    for (std::uint32_t n = 1;; ++n) {
        bool op_timed_out = false;
        auto result = m_impl->attempt(request, payload_hash, waited, op_timed_out);
        if (result || !retryable(result.error()) || n >= max_attempts || op_timed_out) {
            return result;
        }
        const milliseconds pause = backoff(timing.client_backoff_base, n, timing.client_backoff_cap);
        if (waited + pause >= timing.operation_timeout) {
            return std::unexpected(failure(S3Failure::Kind::Timeout, "operation time-out"));
        }
        pause_for(timing, pause);
        waited += pause;
    }
}

S3Client build_s3_client(std::string endpoint, std::string bucket, std::string access_key,
                         std::string secret_key, std::string region) {
    S3Settings s;
    s.endpoint = std::move(endpoint);
    s.bucket = std::move(bucket);
    s.access_key = std::move(access_key);
    s.secret_key = std::move(secret_key);
    s.region = std::move(region);
    S3Client client(std::move(s));
    return client;
}

std::string map_s3_error(const S3Failure& f) {
    switch (f.kind) {
        case S3Failure::Kind::Timeout:
            return kTimeoutText;
        case S3Failure::Kind::Connection:
            return "Connection failed: " + f.detail;
        case S3Failure::Kind::Construction:
            return "failed to construct request";
        case S3Failure::Kind::Unreadable:
            return "response error";
        case S3Failure::Kind::Body:
            return "Failed to read response body: " + f.detail;
        case S3Failure::Kind::Service:
            break;
    }
    std::string text;
    switch (f.status) {
        case 403:
            text = "Access denied. Check that your access key and secret key are correct.";
            break;
        case 404:
            text = "Resource not found. The bucket or file may have been deleted.";
            break;
        case 409:
            text = "Conflict. Another user may be editing this file.";
            break;
        case 413:
            text = "File too large for the storage provider.";
            break;
        case 429:
            text = "Too many requests. Please wait and try again.";
            break;
        case 500:
        case 502:
        case 503:
            text = "Storage service temporarily unavailable. Please try again.";
            break;
        default:
            if (!f.message.empty()) {
                text = f.message;
            } else if (!f.code.empty()) {
                text = fmt::format("unhandled service error (status {}, code {}, no message)",
                                   f.status, f.code);
            } else {
                text = fmt::format("unhandled service error (status {}, no error body)", f.status);
            }
    }
    return fmt::format("HTTP {} \u2014 {}", f.status, text);
}

namespace {

// The program's own retry rule of puts and gets, on top of the client's.
template <typename T, typename Attempt, typename Final>
std::expected<T, S3Error> with_retry(const S3Client& c, std::uint32_t max_attempts,
                                     Attempt&& attempt, Final&& final_answer) {
    const S3Timing& timing = c.settings().timing;
    const std::uint32_t m = std::max<std::uint32_t>(max_attempts, 1);
    for (std::uint32_t n = 1;; ++n) {
        std::expected<T, S3Failure> result = attempt();
        if (result) {
            return std::move(*result);
        }
        if (std::optional<S3Error> final_error = final_answer(result.error())) {
            return std::unexpected(std::move(*final_error));
        }
        std::string message = map_s3_error(result.error());
        if (n >= m) {
            return std::unexpected(S3Error::operation_failed(std::move(message)));
        }
        pause_for(timing, backoff(timing.program_backoff_base, n, milliseconds::max()));
        if (n + 1 == m) {
            util::diagf("S3 retry {}/{}: {}", n, m, message);
        }
    }
}

bool answered(const S3Failure& f, long status) {
    return f.kind == S3Failure::Kind::Service && f.status == status;
}

}  // namespace

std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key, const Bytes& body,
                                        bool create_only) {
    return put_object(c, key, [&]() -> const Bytes& { return body; }, create_only);
}

std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key,
                                        const std::function<const Bytes&()>& body_for_attempt,
                                        bool create_only) {
    S3Request request;
    request.method = S3Method::Put;
    request.key = key;
    if (create_only) {
        request.headers.emplace_back("If-None-Match", "*");
    }
    auto result = with_retry<bool>(
        c, c.settings().timing.program_max_attempts,
        [&]() -> std::expected<bool, S3Failure> {
            request.body = &body_for_attempt();
            auto r = c.send(request);
            if (!r) {
                return std::unexpected(std::move(r.error()));
            }
            return true;
        },
        [](const S3Failure& f) -> std::optional<S3Error> {
            if (answered(f, 412)) {
                return S3Error::conflict();
            }
            return std::nullopt;
        });
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    return {};
}

std::expected<Bytes, S3Error> get_object(const S3Client& c, const std::string& key,
                                         std::uint32_t max_attempts) {
    S3Request request;
    request.method = S3Method::Get;
    request.key = key;
    return with_retry<Bytes>(
        c, max_attempts != 0 ? max_attempts : c.settings().timing.program_max_attempts,
        [&]() -> std::expected<Bytes, S3Failure> {
            auto r = c.send(request);
            if (!r) {
                return std::unexpected(std::move(r.error()));
            }
            return std::move(r->body);
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            if (answered(f, 404)) {
                return S3Error::not_found(key);
            }
            return std::nullopt;
        });
}

std::expected<bool, S3Error> head_object(const S3Client& c, const std::string& key) {
    S3Request request;
    request.method = S3Method::Head;
    request.key = key;
    auto r = c.send(request);
    if (r) {
        return true;
    }
    if (answered(r.error(), 404)) {
        return false;
    }
    return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
}

std::expected<void, S3Error> delete_object(const S3Client& c, const std::string& key) {
    S3Request request;
    request.method = S3Method::Delete;
    request.key = key;
    if (auto r = c.send(request); !r) {
        return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
    }
    return {};
}

}  // namespace varnholt::store
