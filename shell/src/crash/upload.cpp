/*
 * Sends spooled crash events to a Sentry envelope endpoint and starts the whole client.
 * crash_report_options merges build values with environment variables, and parse_dsn turns the
 * endpoint into an envelope URL and a key. start_crash_reporting checks that endpoint, prepares
 * the spool folder, installs the in-crash handlers and then detaches a sending thread. That thread
 * runs send_spooled_events, which wraps each finished .json event with make_envelope, posts it,
 * and deletes it once the service took it or refused it for good; anything left is retried after
 * growing pauses.
 */
#include "crash/upload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/version.h"
#include "crash/capture.h"
#include "net/curl_handles.h"
#include "net/environment.h"
#include "net/http_client.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/signal_stack.h"
#include "util/time.h"
#include "util/try.h"
#include "util/utf8.h"

namespace varnholt::shell::crash {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// Only the debug branch of crash_report_options calls this, so builds with NDEBUG leave it unused.
[[maybe_unused]] bool falsy(std::string_view v) {
    return v == "0" || v == "false" || v == "FALSE" || v == "False" || v == "no" || v == "off";
}

// The service's answer to an envelope says nothing the sender uses.
class Discard final : public net::BodySink {
  public:
    bool begin(std::optional<std::uint64_t>) override { return true; }
    bool write(std::string_view) override { return true; }
    std::string failure() const override { return {}; }
};

// One POST; the HTTP status, or 0 when no answer came.
long post_envelope(const net::HttpClient& http, const Dsn& dsn, const std::string& body) {
    const std::string auth = fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_key={}, "
                                         "sentry_client=varnholt-crash/{}",
                                         dsn.public_key, app::kVersionText);
    net::BytesSource source(body);
    Discard discard;
    const net::Request request{net::Method::Post,
                               dsn.envelope_url,
                               {"Content-Type: application/x-sentry-envelope", auth},
                               &source,
                               std::numeric_limits<std::uint64_t>::max(),
                               &discard};
    net::Limits limits;
    limits.wait_limit = limits.wait_budget = limits.stall_limit = std::chrono::seconds(30);
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto answer = http.perform(request, limits);
    // Any failure of perform gives 0, which send_spooled_events treats like a server error: the
    // event stays spooled.
    return answer ? answer->status : 0;
}

std::mutex g_sender_mutex;
std::condition_variable g_sender_wake;

void sending_thread(CrashReportOptions options) {
    util::ensure_alt_signal_stack();
    // Spooled events of earlier runs go out now; a failed send is tried a few more times with
    // growing pauses, then waits for the next start. The thread then idles until exit.
    for (int attempt = 0; attempt < 4; ++attempt) {
        send_spooled_events(options);
        bool left = false;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(options.spool_dir, ec)) {
            left = left || e.path().extension() == ".json";
        }
        if (!left) {
            break;
        }
        std::unique_lock lock(g_sender_mutex);
        // Pauses grow as 30 s times 2^attempt, that is 30, 60, 120 and 240 seconds after attempts
        // 0 to 3; only .json files still in the spool keep the loop going.
        g_sender_wake.wait_for(lock, std::chrono::seconds(30) * (1 << attempt));
    }
    std::unique_lock lock(g_sender_mutex);
    // The predicate never becomes true, so the thread stays here until the process exits.
    g_sender_wake.wait(lock, [] { return false; });
}

} // namespace

CrashReportOptions crash_report_options(std::string build_dsn, std::string release,
                                        std::filesystem::path spool_dir) {
    CrashReportOptions o;
    // The variable stands in only for an endpoint the build left out: one in the environment must
    // not be able to send this build's reports elsewhere, or over plain http.
    o.dsn = build_dsn.empty() ? env("SENTRY_DSN") : std::move(build_dsn);
    o.release = release.empty() ? env("SENTRY_RELEASE") : std::move(release);
    // There is no build value for the environment, so SENTRY_ENVIRONMENT alone decides it, falling
    // back to production.
    o.environment = env("SENTRY_ENVIRONMENT");
    if (o.environment.empty()) {
        o.environment = "production";
    }
    o.spool_dir = std::move(spool_dir);
#ifdef NDEBUG
    // A release build always checks the service's certificate: a variable in the environment
    // must not be able to send crash reports to whoever answers in its place.
    o.verify_tls = true;
#else
    o.verify_tls = !falsy(env("SSL_VERIFY"));
#endif
    return o;
}

CrashReportOptions default_crash_report_options() {
    auto data = util::app_data_dir();
    // With no data folder the spool path is empty, and start_crash_reporting then refuses with "no
    // data folder".
    return crash_report_options(VARNHOLT_SENTRY_DSN, fmt::format("varnholt@{}", app::kVersionText),
                                data ? *data / "crash-reports" : std::filesystem::path());
}

std::expected<Dsn, std::string> parse_dsn(std::string_view dsn) {
    const std::unexpected<std::string> bad("invalid crash-report endpoint");
    const auto url = net::ParsedUrl::parse(std::string(dsn));
    if (!url) {
        return bad;
    }
    const auto scheme = url->part(CURLUPART_SCHEME);
    const auto key = url->part(CURLUPART_USER);
    const auto host = url->part(CURLUPART_HOST);
    // A missing or empty key or host, a password, a query or a fragment makes the endpoint
    // invalid.
    if (!scheme || (*scheme != "https" && *scheme != "http") || !key || key->empty() || !host ||
        host->empty() || url->part(CURLUPART_PASSWORD) || url->part(CURLUPART_QUERY) ||
        url->part(CURLUPART_FRAGMENT)) {
        return bad;
    }
    if (*scheme == "http" && !net::is_loopback_host(*host)) {
        return std::unexpected("crash-report endpoint refused: plain http only to this machine");
    }
    std::string authority = *host;
    if (auto port = url->part(CURLUPART_PORT)) {
        authority += ":" + *port;
    }
    const std::string full_path = url->part(CURLUPART_PATH).value_or("");
    std::string_view path = full_path;
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // Worked path: "/sub/7/" trims to "sub/7" with its last slash at 3, so project is "7" and
    // prefix "sub/", giving …/sub/api/7/envelope/; "/7" gives project "7" and an empty prefix.
    const auto last = path.rfind('/');
    const std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
    const std::string_view prefix =
        last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
    // The key goes into a header and the rest into the request line: nothing that could end
    // either, or split the header's list, passes.
    auto clean = [](std::string_view s) {
        for (char c : s) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\\' || c == ',') {
                return false;
            }
        }
        return true;
    };
    // A path made only of slashes trims to nothing and leaves an empty project, which is invalid.
    if (project.empty() || !clean(*key) || !clean(authority) || !clean(path)) {
        return bad;
    }
    return Dsn{fmt::format("{}://{}/{}api/{}/envelope/", *scheme, authority, prefix, project),
               *key};
}

std::string make_envelope(std::string_view event_json, std::string_view sent_at) {
    std::string event(event_json);
    // Trailing line breaks are cut because the item header's length must equal the event's bytes;
    // a single newline is added back after the event below.
    while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) {
        event.pop_back();
    }
    std::string event_id;
    // A body that is not strict JSON is still sent, only without event_id in the envelope header.
    if (auto parsed = util::parse_json_strict(event); parsed && parsed->is_object() &&
                                                      parsed->contains("event_id") &&
                                                      (*parsed)["event_id"].is_string()) {
        event_id = (*parsed)["event_id"].get<std::string>();
    }
    util::Json header = util::Json::object();
    if (!event_id.empty()) {
        header["event_id"] = event_id;
    }
    header["sent_at"] = std::string(sent_at);
    util::Json item = {{"type", "event"}, {"length", event.size()}};
    // Three newline-separated lines: the envelope header, the item header with the event's byte
    // length, then the event itself.
    return header.dump() + "\n" + item.dump() + "\n" + event + "\n";
}

std::size_t send_spooled_events(const CrashReportOptions& options) {
    auto dsn = parse_dsn(options.dsn);
    // With an unusable endpoint nothing is sent and no spool file is touched, not even a .tmp.
    if (!dsn) {
        return 0;
    }
    // The certificate check and the environment's trust roots and proxy, as every request has them.
    const net::HttpClient http(net::ClientOptions{.verify_tls = options.verify_tls});
    std::size_t delivered = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options.spool_dir, ec)) {
        const auto& path = entry.path();
        // Checked before the .tmp cleanup so that a temporary file this run's own crash handler
        // may be writing is never removed.
        if (is_this_runs_event(path)) {
            continue;
        }
        if (path.extension() == ".tmp") {
            // Written by a crash that did not finish its event: nothing usable in it.
            std::filesystem::remove(path, ec);
            continue;
        }
        if (path.extension() != ".json") {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        const std::string sent_at = util::format_rfc3339(util::system_now());
        const long status = post_envelope(http, *dsn, make_envelope(body.str(), sent_at));
        // A 2xx answer counts as delivered and removes the file; a 4xx other than 429 removes it
        // without counting; 429, 5xx and 0 leave it for the next attempt or start.
        if (status >= 200 && status < 300) {
            ++delivered;
            std::filesystem::remove(path, ec);
        } else if (status >= 400 && status < 500 && status != 429) {
            std::filesystem::remove(path, ec); // refused for good: sending again cannot help
        }
    }
    return delivered;
}

std::expected<void, std::string> start_crash_reporting(const CrashReportOptions& options) {
    // The endpoint is checked first, so a bad one fails before any folder is created or any
    // handler installed.
    VARNHOLT_TRY(parse_dsn(options.dsn));
    if (options.spool_dir.empty()) {
        return std::unexpected("crash spool unavailable: no data folder");
    }
    std::error_code ec;
    std::filesystem::create_directories(options.spool_dir, ec);
    if (ec) {
        return std::unexpected(fmt::format("crash spool unavailable: {}", ec.message()));
    }
    // Restricts the folder to its owner; a failure here is not checked and the start goes on.
    std::filesystem::permissions(options.spool_dir, std::filesystem::perms::owner_all, ec);
    if (auto installed =
            install_crash_capture(options.spool_dir, options.release, options.environment);
        !installed) {
        // A second start fails here, before any further sending thread is started.
        return installed;
    }
    // The thread gets its own copy of options and is detached, so nothing waits for it at exit.
    std::thread(sending_thread, options).detach();
    return {};
}

bool start_crash_reporting_with_consent(std::string_view consent,
                                        const CrashReportOptions& options) {
    // Any other text, such as "On" or "yes", leaves reporting off.
    if (util::trim_unicode(consent) != "on") {
        return false;
    }
    // A failed start shows only as false; its reason is dropped.
    return start_crash_reporting(options).has_value();
}

} // namespace varnholt::shell::crash
