// The storage client: the endpoint, SigV4 signing, the client's standard retry policy and the
// mapping of failures to user messages. The exchange itself is the HTTP layer's (net/).
#include "store/s3_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "net/curl_handles.h"
#include "net/http_client.h"
#include "runtime/retry.h"
#include "store/names.h"
#include "store/s3_xml.h"
#include "store/sigv4.h"
#include "util/secret.h"
#include "util/utf8.h"

namespace varnholt::store {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTimeoutText = "Connection timed out. Check your network and endpoint URL.";

bool retryable(const S3Failure& f) {
    switch (f.kind) {
    case S3Failure::Kind::Timeout:
    case S3Failure::Kind::Connection:
    case S3Failure::Kind::Body:
        return true;
    case S3Failure::Kind::Service:
        // A service that does not implement what was asked answers the same every time.
        return (f.status >= 500 || f.status == 429) && !not_implemented(f);
    default:
        return false;
    }
}

// A failure after which the request may have reached the store all the same: no answer came.
// A name that did not resolve or a connection that was never made sent nothing.
bool may_have_arrived(const S3Failure& f) {
    switch (f.kind) {
    case S3Failure::Kind::Timeout:
    case S3Failure::Kind::Body:
        return true;
    case S3Failure::Kind::Connection:
        return !f.detail.starts_with("dns error") && !f.detail.starts_with("tcp connect error");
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
    case S3Method::Post:
        return "POST";
    }
    return "GET";
}

// The endpoint taken apart once; `ok` is false for anything but http(s).
struct Endpoint {
    bool ok = false;
    bool https = false;
    std::string base_url;    // scheme://host[:port]
    std::string path_prefix; // the endpoint's own path, without a trailing '/'
    std::string host_header;
};

Endpoint parse_endpoint(const std::string& endpoint) {
    Endpoint e;
    const auto url = net::ParsedUrl::parse(endpoint, CURLU_NON_SUPPORT_SCHEME);
    if (!url) {
        return e;
    }
    const auto scheme = url->part(CURLUPART_SCHEME);
    const auto host = url->part(CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) {
        return e;
    }
    e.host_header = *host;
    if (auto port = url->part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
        e.host_header += ":" + *port;
    }
    e.base_url = *scheme + "://" + e.host_header;
    e.https = *scheme == "https";
    e.path_prefix = url->part(CURLUPART_PATH).value_or("");
    while (!e.path_prefix.empty() && e.path_prefix.back() == '/') {
        e.path_prefix.pop_back();
    }
    e.ok = true;
    return e;
}

// The HTTP layer's failure in the storage client's classes; a deadline that passed (the thread's,
// see RequestDeadline) is a time-out like the client's own.
S3Failure failure_of(net::Failure f) {
    using Kind = net::Failure::Kind;
    const S3Failure::Kind kind = [&] {
        switch (f.kind) {
        case Kind::Timeout:
        case Kind::Stalled:
        case Kind::Deadline:
            return S3Failure::Kind::Timeout;
        case Kind::Connection:
            return S3Failure::Kind::Connection;
        case Kind::Certificate:
            return S3Failure::Kind::Certificate;
        case Kind::Construction:
            return S3Failure::Kind::Construction;
        case Kind::Unreadable:
            return S3Failure::Kind::Unreadable;
        case Kind::Body:
            return S3Failure::Kind::Body;
        case Kind::TooLarge:
            return S3Failure::Kind::TooLarge;
        case Kind::Local:
            return S3Failure::Kind::Local;
        }
        return S3Failure::Kind::Connection;
    }();
    return make_failure(kind, std::move(f.detail));
}

// Any answer that is not 2xx (and not 304 to a conditional request) is the service's refusal.
std::expected<S3Response, S3Failure> judge(const S3Request& request, S3Response answer) {
    const bool conditional =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& h) { return util::ascii_lower(h.first) == "if-none-match"; });
    if ((answer.status >= 200 && answer.status < 300) || (answer.status == 304 && conditional)) {
        return answer;
    }
    if (answer.status < 100) {
        return std::unexpected(make_failure(S3Failure::Kind::Unreadable, "no HTTP status"));
    }
    S3Failure f;
    f.kind = S3Failure::Kind::Service;
    f.status = answer.status;
    if (auto parsed = parse_s3_error_body(answer.body, !answer.body_cut)) {
        // The message becomes part of a command's reply: a few hundred bytes say what it is.
        f.code = std::string(util::utf8_prefix_bytes(parsed->code, kServiceMessageMaxBytes));
        f.message = std::string(util::utf8_prefix_bytes(parsed->message, kServiceMessageMaxBytes));
        if (f.message.size() < parsed->message.size()) {
            f.message += "\u2026";
        }
    }
    return std::unexpected(std::move(f));
}

// The conditions of writes and deletes a store may not implement, each on its own: some honour
// create-only writes but not If-Match, or conditions on writes but not on deletes.
enum class Condition { PutIfNoneMatch, PutIfMatch, DeleteIfMatch, Count };

std::optional<Condition> condition_of(const S3Request& request) {
    if (request.method != S3Method::Put && request.method != S3Method::Delete) {
        return std::nullopt;
    }
    for (const auto& [name, value] : request.headers) {
        const std::string lower = util::ascii_lower(name);
        if (lower == "if-match") {
            return request.method == S3Method::Put ? Condition::PutIfMatch
                                                   : Condition::DeleteIfMatch;
        }
        if (lower == "if-none-match" && request.method == S3Method::Put) {
            return Condition::PutIfNoneMatch;
        }
    }
    return std::nullopt;
}

} // namespace

struct S3Client::Impl {
    S3Settings settings;
    Endpoint endpoint;
    net::HttpClient http;
    // The answer of a store that said it does not implement a condition, kept for every later
    // request with that condition: each caller has a way without it, which it then takes at once.
    mutable std::mutex unsupported_mutex;
    mutable std::array<std::optional<S3Failure>, static_cast<std::size_t>(Condition::Count)>
        unsupported;
    // Set once the store is known to honour conditions (set-up's probe passed, or it refused a
    // condition with 412): from then on a 501 to a condition is that request's failure, never a
    // reason to send later ones without it.
    mutable std::atomic<bool> conditions_honoured{false};

    std::optional<S3Failure> known_unsupported(Condition c) const {
        std::lock_guard guard(unsupported_mutex);
        return unsupported[static_cast<std::size_t>(c)];
    }
    void remember_unsupported(Condition c, const S3Failure& f) const {
        std::lock_guard guard(unsupported_mutex);
        unsupported[static_cast<std::size_t>(c)] = f;
    }

    explicit Impl(S3Settings s)
        : settings(std::move(s)), endpoint(parse_endpoint(settings.endpoint)) {}

    ~Impl() { util::wipe(settings.secret_key); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // One signed attempt.
    std::expected<S3Response, S3Failure> attempt(const S3Request& request,
                                                 const std::string& payload_hash,
                                                 Steady::duration& waited, bool& op_timed_out,
                                                 std::optional<Steady::time_point> deadline) const {
        const std::string canonical_uri =
            endpoint.path_prefix + object_path(settings.bucket, request.key);
        const std::string query = canonical_query_string(request.query);
        const std::string date = amz_date(std::time(nullptr));

        HeaderList signed_headers{{"host", endpoint.host_header},
                                  {"x-amz-content-sha256", payload_hash},
                                  {"x-amz-date", date}};
        for (const auto& h : request.headers) {
            signed_headers.push_back(h);
        }
        SigV4Request to_sign{
            method_name(request.method), canonical_uri, query, signed_headers, payload_hash, date};
        const std::string authorization = sigv4_authorization(
            to_sign, SigV4Credentials{settings.access_key, settings.secret_key, settings.region});

        net::Request t;
        t.method = request.method;
        t.url = endpoint.base_url + canonical_uri + (query.empty() ? "" : "?" + query);
        std::optional<BytesSource> in_memory;
        if (request.body_source != nullptr) {
            t.body = request.body_source;
        } else if (request.body != nullptr) {
            t.body = &in_memory.emplace(*request.body);
        }
        t.max_body = request.max_body;
        t.sink = request.body_sink;
        t.header_lines = {"Host: " + endpoint.host_header, "x-amz-date: " + date,
                          "x-amz-content-sha256: " + payload_hash};
        for (const auto& [name, value] : request.headers) {
            // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
            t.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
        }
        t.header_lines.push_back("Authorization: " + authorization);
        t.header_lines.insert(t.header_lines.end(), {"Expect:", "Content-Type:", "Accept:"});
        // A line break in a value (a key or region from a crafted invite, an ETag from a
        // hostile answer) would end the header there and start one of the sender's choosing.
        for (const std::string& line : t.header_lines) {
            if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                return std::unexpected(make_failure(S3Failure::Kind::Construction,
                                                    "a header value holds CR, LF or NUL"));
            }
        }

        const net::Limits limits{settings.timing.attempt_timeout, settings.timing.operation_timeout,
                                 settings.timing.stall_timeout, std::nullopt, deadline};
        auto answer = http.perform(t, limits, waited, op_timed_out);
        if (!answer) {
            return std::unexpected(failure_of(std::move(answer.error())));
        }
        return judge(request, S3Response{answer->status, std::move(answer->headers),
                                         std::move(answer->body), answer->body_cut});
    }
};

std::string S3Response::etag() const {
    auto it = headers.find("etag");
    return it == headers.end() ? std::string() : it->second;
}

S3Client::S3Client(S3Settings settings) : m_impl(std::make_shared<Impl>(std::move(settings))) {}

const std::string& S3Client::bucket() const {
    return m_impl->settings.bucket;
}

const S3Settings& S3Client::settings() const {
    return m_impl->settings;
}

void S3Client::trust_conditions() const {
    m_impl->conditions_honoured.store(true, std::memory_order_relaxed);
}

bool S3Client::conditions_trusted() const {
    return m_impl->conditions_honoured.load(std::memory_order_relaxed);
}

bool S3Client::signs_payload() const {
    return !(m_impl->endpoint.https && m_impl->settings.unsigned_payload_over_https);
}

std::expected<S3Response, S3Failure> S3Client::send(const S3Request& request) const {
    if (!m_impl->endpoint.ok) {
        return std::unexpected(
            make_failure(S3Failure::Kind::Construction, "failed to construct request"));
    }
    const std::optional<Condition> condition = condition_of(request);
    if (condition && !conditions_trusted()) {
        if (auto known = m_impl->known_unsupported(*condition)) {
            return std::unexpected(std::move(*known));
        }
    }
    const S3Timing& timing = m_impl->settings.timing;
    // Hash the body in place: a conditional expression over the body would copy it per request.
    // A body made while it is sent comes with its hash.
    const std::string payload_hash = request.body_source != nullptr ? request.payload_hash
                                     : request.body != nullptr      ? sha256_hex(*request.body)
                                                               : sha256_hex(std::string_view());
    const std::uint32_t max_attempts = std::max<std::uint32_t>(timing.client_max_attempts, 1);
    const runtime::Backoff backoff{timing.client_backoff_base, timing.client_backoff_cap};
    Steady::duration waited{0};
    bool unanswered = false;
    const auto failed = [&](S3Failure f) {
        f.unanswered = f.unanswered || unanswered;
        return std::unexpected(std::move(f));
    };
    const std::optional<Steady::time_point> deadline = RequestDeadline::current();
    const auto too_late = [&] {
        return failed(make_failure(S3Failure::Kind::Timeout, "not done by the deadline"));
    };
    for (std::uint32_t n = 1;; ++n) {
        if (request.gate != nullptr && *request.gate && !(*request.gate)()) {
            return failed(make_failure(S3Failure::Kind::Local, kSendGateClosedText));
        }
        if (deadline && Steady::now() >= *deadline) {
            return too_late();
        }
        bool op_timed_out = false;
        auto result = m_impl->attempt(request, payload_hash, waited, op_timed_out, deadline);
        if (!result && may_have_arrived(result.error())) {
            unanswered = true;
        }
        if (!result && condition) {
            if (result.error().kind == S3Failure::Kind::Service && result.error().status == 412) {
                trust_conditions();
            } else if (not_implemented(result.error()) && !conditions_trusted()) {
                m_impl->remember_unsupported(*condition, result.error());
            }
        }
        if (result) {
            return result;
        }
        if (!retryable(result.error()) || n >= max_attempts || op_timed_out) {
            return failed(std::move(result.error()));
        }
        const milliseconds pause = backoff.after(n);
        if (waited + pause >= timing.operation_timeout) {
            return failed(make_failure(S3Failure::Kind::Timeout, "operation time-out"));
        }
        if (deadline && Steady::now() + pause >= *deadline) {
            return too_late();
        }
        runtime::pause_for(timing.sleep, pause);
        waited += pause;
    }
}

namespace {
thread_local std::optional<Steady::time_point> t_deadline;
} // namespace

RequestDeadline::RequestDeadline(Steady::time_point at) : m_outer(t_deadline) {
    t_deadline = m_outer ? std::min(*m_outer, at) : at;
}

RequestDeadline::~RequestDeadline() {
    t_deadline = m_outer;
}

std::optional<Steady::time_point> RequestDeadline::current() {
    return t_deadline;
}

bool RequestDeadline::passed() {
    return t_deadline && Steady::now() >= *t_deadline;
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
    case S3Failure::Kind::Certificate:
        return "Connection failed: " + f.detail;
    case S3Failure::Kind::Construction:
        return "failed to construct request";
    case S3Failure::Kind::Unreadable:
        return "response error";
    case S3Failure::Kind::Body:
        return "Failed to read response body: " + f.detail;
    case S3Failure::Kind::TooLarge:
        return "Response larger than expected (" + f.detail + ")";
    case S3Failure::Kind::Local:
        return f.detail;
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
            text = fmt::format("unhandled service error (status {}, code {}, no message)", f.status,
                               f.code);
        } else {
            text = fmt::format("unhandled service error (status {}, no error body)", f.status);
        }
    }
    return fmt::format("HTTP {} \u2014 {}", f.status, text);
}

} // namespace varnholt::store
