/*
 * Records fatal crashes as JSON events in a spool folder and sends them to an envelope endpoint on
 * a later start. start_crash_reporting checks the endpoint and prepares the spool file names and
 * the event's opening text in fixed global buffers. It then installs handlers for five fatal
 * signals and for std::terminate, and starts a detached sending thread. At a crash, write_event
 * appends only a timestamp and raw backtrace addresses to that prepared text with write(2), so the
 * handler allocates nothing. The sending thread, through send_spooled_events, wraps each spooled
 * .json file with make_envelope and posts it with libcurl, removing it once it is accepted or
 * refused for good.
 */
#include "crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <typeinfo>

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/files.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/signal_stack.h"
#include "util/time.h"
#include "util/utf8.h"
#include "version.h"

namespace varnholt::shell {
namespace {

// Everything the handlers need, prepared before any crash so that they only copy bytes.
constexpr std::size_t kPathMax = 1024;
constexpr std::size_t kPrefixMax = 1024;
// Filled once by start_crash_reporting before any handler is installed; the handlers only read
// them.
char g_tmp_path[kPathMax];
char g_final_path[kPathMax];
char g_spool_path[kPathMax];
char g_prefix[kPrefixMax];
// write_event copies exactly this many bytes of g_prefix, so the buffer needs no terminating NUL.
std::size_t g_prefix_len = 0;
// Set by the first start that passes its checks, so a second start is refused; a spool path that
// is too long sets it back to false.
std::atomic<bool> g_installed{false};
// Claimed by the first event and never cleared, so a second fatal signal, or the abort that
// follows on_terminate, writes nothing more.
std::atomic_flag g_writing = ATOMIC_FLAG_INIT;
std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Parallel to kFatalSignals: entry i holds the action that was in place for kFatalSignals[i]
// before installation.
struct sigaction g_previous[5];
// Called by on_terminate after its event, so a terminate handler set before this one still runs.
std::terminate_handler g_previous_terminate = nullptr;

// Returns an empty string when the variable is unset, so callers cannot tell unset from
// set-to-empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// Embeds release and environment in the prepared prefix; the text passes through util::utf8_lossy
// before it is dumped as a quoted JSON string.
std::string json_quote(std::string_view text) {
    return util::Json(util::utf8_lossy(text)).dump();
}

// A small async-signal-safe writer: fixed buffer, write(2) when full.
struct SafeWriter {
    explicit SafeWriter(int f) : fd(f) {}
    int fd;
    char buf[512] = {};
    std::size_t len = 0;
    bool ok = true;
    // Retries after EINTR and keeps going after short writes; any other error sets ok to false for
    // good and drops the rest. len is reset either way, so put can keep filling the buffer.
    void flush() {
        std::size_t off = 0;
        while (ok && off < len) {
            ssize_t n = ::write(fd, buf + off, len - off);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ok = false;
                break;
            }
            off += static_cast<std::size_t>(n);
        }
        len = 0;
    }
    // Flushes only when the buffer is full, so a long string goes out in writes of 512 bytes.
    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (len == sizeof buf) {
                flush();
            }
            buf[len++] = s[i];
        }
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    // Digits come least significant first into tmp and are emitted in reverse: 305 fills tmp with
    // "503" and is written as "305". 24 bytes cover the 20 digits of the largest 64-bit value, and
    // the do-loop writes "0" for zero.
    void put_uint(unsigned long long v) {
        char tmp[24];
        std::size_t n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) {
            put(&tmp[--n], 1);
        }
    }
    // Uses the same reversal in base 16, with a "0x" prefix and no leading zeros: 0x1a0 fills tmp
    // with "0a1" and is written as "0x1a0", and zero gives "0x0".
    void put_hex(std::uintptr_t v) {
        static const char digits[] = "0123456789abcdef";
        char tmp[2 + 2 * sizeof v];
        std::size_t n = 0;
        do {
            tmp[n++] = digits[v & 0xf];
            v >>= 4;
        } while (v != 0);
        put("0x");
        while (n > 0) {
            put(&tmp[--n], 1);
        }
    }
};

// Only string literals are returned, since this runs inside the signal handler; the default branch
// is not reached for the installed signals.
const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

const char* signal_text(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGFPE:
        return "Floating-point exception";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Aborted";
    default:
        return "Fatal signal";
    }
}

// type and value must already be JSON-safe (no quote, backslash or control character).
void write_event(const char* type, const char* value, const char* mechanism) {
    if (g_writing.test_and_set()) {
        return; // one event per crash: an abort after an uncaught exception is the same crash
    }
    // A negative descriptor means this crash leaves no event behind.
    const int fd = util::open_new_file(g_tmp_path, 0600);
    if (fd < 0) {
        return;
    }
    SafeWriter w(fd);
    // The prefix ends with "timestamp": and the seconds below complete that field; the literals
    // that follow close the exception, stack trace and event objects.
    w.put(g_prefix, g_prefix_len);
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    w.put_uint(static_cast<unsigned long long>(ts.tv_sec));
    w.put(",\"exception\":{\"values\":[{\"type\":\"");
    w.put(type);
    w.put("\",\"value\":\"");
    w.put(value);
    w.put("\",\"mechanism\":{\"type\":\"");
    w.put(mechanism);
    w.put("\",\"handled\":false},\"stacktrace\":{\"frames\":[");
    void* frames[64];
    // Takes up to 64 return addresses; the unwinder was already loaded by the warm-up call in
    // start_crash_reporting.
    int n = backtrace(frames, 64);
    // The service wants the outermost caller first.
    for (int i = n - 1; i >= 0; --i) {
        w.put("{\"instruction_addr\":\"");
        w.put_hex(reinterpret_cast<std::uintptr_t>(frames[i]));
        // frames[0] is written last, so it is the one element without a trailing comma.
        w.put(i == 0 ? "\"}" : "\"},");
    }
    w.put("]}}]}}\n");
    w.flush();
    // The event is committed under its .json name only when every write succeeded. Otherwise the
    // partial .tmp file is removed, so the sender never sees a truncated event.
    if (w.ok) {
        util::commit_new_file(fd, g_tmp_path, g_final_path, g_spool_path);
    } else {
        ::close(fd);
        ::unlink(g_tmp_path);
    }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    write_event(signal_name(sig), signal_text(sig), "signalhandler");
    // Restore the handler that was there before us and let the signal take its course.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == sig) {
            sigaction(sig, &g_previous[i], nullptr);
        }
    }
    // Because of SA_NODEFER, this raise is delivered at once under the restored action; with the
    // default action the process ends by the same signal it received.
    raise(sig);
}

void on_terminate() {
    // Not a signal context: the type name may be computed normally. The exception's text is
    // left out on purpose, since parser errors quote their input.
    std::string type = "uncaught exception";
    // Outside a pending exception there is no current type, and the generic label stays.
    if (std::type_info* ti = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &status);
        // Falls back to the mangled name when demangling fails; __cxa_demangle returns a malloc'd
        // buffer, hence std::free.
        type = status == 0 && demangled ? demangled : ti->name();
        std::free(demangled);
    }
    // write_event requires JSON-safe text, so quotes, backslashes and control bytes are dropped
    // rather than escaped.
    std::string safe;
    for (char c : type) {
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
            safe += c;
        }
    }
    write_event(safe.c_str(), "uncaught exception", "terminate");
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    // Reached when there is no earlier handler or it returns; the resulting SIGABRT finds
    // g_writing already set and writes no second event.
    std::abort();
}

// Four 32-bit draws of eight hex digits each give a 32-character id; draws 1 and 255 would begin
// it with "00000001000000ff".
std::string random_event_id() {
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        id += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
    }
    return id;
}

// Used only to read SSL_VERIFY in builds without NDEBUG, hence [[maybe_unused]].
[[maybe_unused]] bool falsy(std::string_view v) {
    return v == "0" || v == "false" || v == "FALSE" || v == "False" || v == "no" || v == "off";
}

// Drops the response body; returning the full size tells libcurl that the write succeeded.
size_t discard_body(char*, size_t size, size_t nmemb, void*) noexcept {
    return size * nmemb;
}

// One POST; the HTTP status, or 0 when no answer came.
long post_envelope(const Dsn& dsn, const std::string& body, bool verify_tls) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return 0;
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    const std::string auth = fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_key={}, "
                                         "sentry_client=varnholt-crash/{}",
                                         dsn.public_key, kVersionText);
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, dsn.envelope_url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform returns,
    // which holds for the caller's reference.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for its timeouts, since this runs on the sending thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only http and https transfers are allowed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // verify_tls is false only in builds without NDEBUG with SSL_VERIFY set to one of the false
    // words.
    if (!verify_tls) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // libcurl reads the lower-case proxy variables (and HTTPS_PROXY, ALL_PROXY, NO_PROXY) by
    // itself; it leaves HTTP_PROXY alone, so plain-HTTP endpoints take it from here.
    const std::string http_proxy = env("http_proxy").empty() ? env("HTTP_PROXY") : "";
    if (dsn.envelope_url.starts_with("http://") && !http_proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, http_proxy.c_str());
        // no_proxy wins over NO_PROXY when both are set.
        const std::string no_proxy = env("no_proxy").empty() ? env("NO_PROXY") : env("no_proxy");
        if (!no_proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
        }
    }
    // Stays 0 on any transfer error, which send_spooled_events keeps for a later retry.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

std::mutex g_sender_mutex;
std::condition_variable g_sender_wake;

void sending_thread(CrashReportOptions options) {
    // A crash on this thread also needs its own stack for the SA_ONSTACK handler.
    util::ensure_alt_signal_stack();
    // Spooled events of earlier runs go out now; a failed send is tried a few more times with
    // growing pauses, then waits for the next start. The thread then idles until exit.
    for (int attempt = 0; attempt < 4; ++attempt) {
        send_spooled_events(options);
        bool left = false;
        std::error_code ec;
        // An unreadable spool folder leaves ec set and the loop empty, which ends the retries.
        for (const auto& e : std::filesystem::directory_iterator(options.spool_dir, ec)) {
            left = left || e.path().extension() == ".json";
        }
        if (!left) {
            break;
        }
        std::unique_lock lock(g_sender_mutex);
        // After attempts 0 to 3 this waits 30, 60, 120 and 240 seconds; after the fourth send the
        // loop ends, whatever is left.
        g_sender_wake.wait_for(lock, std::chrono::seconds(30) * (1 << attempt));
    }
    std::unique_lock lock(g_sender_mutex);
    // The predicate is always false, so the thread never leaves this wait; it is detached and ends
    // with the process.
    g_sender_wake.wait(lock, [] { return false; });
}

} // namespace

// SENTRY_DSN overrides the built-in endpoint, while a non-empty release from the caller wins over
// SENTRY_RELEASE; environment falls back to "production".
CrashReportOptions crash_report_options(std::string build_dsn, std::string release,
                                        std::filesystem::path spool_dir) {
    CrashReportOptions o;
    const std::string env_dsn = env("SENTRY_DSN");
    o.dsn = env_dsn.empty() ? std::move(build_dsn) : env_dsn;
    o.release = release.empty() ? env("SENTRY_RELEASE") : std::move(release);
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

// Without a data folder the spool path is empty, which start_crash_reporting refuses.
CrashReportOptions default_crash_report_options() {
    auto data = util::app_data_dir();
    return crash_report_options(VARNHOLT_SENTRY_DSN, fmt::format("varnholt@{}", kVersionText),
                                data ? *data / "crash-reports" : std::filesystem::path());
}

// Turns key@host/path/project into host/path/api/project/envelope/ under the same scheme. For key
// k, host h and path a/7/ over https, the trailing slash is cut, project is 7 and prefix is a/,
// giving https, host h, then a/api/7/envelope/.
std::expected<Dsn, std::string> parse_dsn(std::string_view dsn) {
    const std::unexpected<std::string> bad("invalid crash-report endpoint");
    std::string_view scheme;
    if (dsn.starts_with("https://")) {
        scheme = "https";
    } else if (dsn.starts_with("http://")) {
        scheme = "http";
    } else {
        return bad;
    }
    std::string_view rest = dsn.substr(scheme.size() + 3);
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    // The '@' must come before the first '/', so an '@' inside the path does not count as a key
    // separator; an empty key is refused.
    if (at == std::string_view::npos || at == 0 || slash == std::string_view::npos || at > slash) {
        return bad;
    }
    const std::string_view key = rest.substr(0, at);
    const std::string_view host = rest.substr(at + 1, slash - at - 1);
    std::string_view path = rest.substr(slash + 1);
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const auto last = path.rfind('/');
    const std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
    const std::string_view prefix =
        last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
    auto clean = [](std::string_view s) {
        for (char c : s) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\\' || c == '?' ||
                c == '#' || c == ',') {
                return false;
            }
        }
        return true;
    };
    // The key may not contain ':'. The key, host and path may not contain spaces, control bytes,
    // quotes, backslashes, '?', '#' or ','. Such characters would break the URL or the
    // comma-separated auth header built from the key.
    if (host.empty() || project.empty() || key.find(':') != std::string_view::npos || !clean(key) ||
        !clean(host) || !clean(path)) {
        return bad;
    }
    return Dsn{fmt::format("{}://{}/{}api/{}/envelope/", scheme, host, prefix, project),
               std::string(key)};
}

// Builds three newline-terminated lines: an envelope header with sent_at and, when the event has a
// string event_id, that id; an item header with type and the event's byte length; and the event
// itself.
std::string make_envelope(std::string_view event_json, std::string_view sent_at) {
    std::string event(event_json);
    // Trailing line breaks, like the one write_event ends with, are cut so that length counts only
    // the JSON: a 40-byte event plus "\n" is sent with length 40.
    while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) {
        event.pop_back();
    }
    std::string event_id;
    // An event that fails strict parsing is still sent, just without event_id in the header.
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
    return header.dump() + "\n" + item.dump() + "\n" + event + "\n";
}

// Returns how many files were accepted; an unusable endpoint sends nothing and returns 0.
std::size_t send_spooled_events(const CrashReportOptions& options) {
    auto dsn = parse_dsn(options.dsn);
    if (!dsn) {
        return 0;
    }
    std::size_t delivered = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options.spool_dir, ec)) {
        const auto& path = entry.path();
        if (path.extension() == ".tmp") {
            // Written by a crash that did not finish its event: nothing usable in it.
            if (path.stem().string() != std::filesystem::path(g_tmp_path).stem().string()) {
                std::filesystem::remove(path, ec);
            }
            continue;
        }
        if (path.extension() != ".json") {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        // sent_at is taken per file, just before that file's post.
        const std::string sent_at = util::format_rfc3339(util::system_now());
        const long status =
            post_envelope(*dsn, make_envelope(body.str(), sent_at), options.verify_tls);
        // A 2xx status is counted and removed. A 429, any 5xx or 0 (no answer) keeps the file for
        // a later attempt.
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
    if (auto dsn = parse_dsn(options.dsn); !dsn) {
        return std::unexpected(dsn.error());
    }
    if (options.spool_dir.empty()) {
        return std::unexpected("crash spool unavailable: no data folder");
    }
    std::error_code ec;
    std::filesystem::create_directories(options.spool_dir, ec);
    if (ec) {
        return std::unexpected(fmt::format("crash spool unavailable: {}", ec.message()));
    }
    // Restricts the folder to its owner; a failure here does not stop the start.
    std::filesystem::permissions(options.spool_dir, std::filesystem::perms::owner_all, ec);
    bool expected = false;
    // Claimed only after the checks above, so a bad endpoint or folder can be corrected and start
    // called again.
    if (!g_installed.compare_exchange_strong(expected, true)) {
        return std::unexpected("crash reporting already started");
    }
    const std::string event_id = random_event_id();
    const std::string base = (options.spool_dir / event_id).string();
    // Builds the event up to its timestamp value. Doubled braces are literal braces for fmt, and
    // release and environment are JSON-quoted, so the handler can copy the bytes unchanged.
    const std::string prefix = fmt::format(
        "{{\"event_id\":\"{}\",\"platform\":\"native\",\"level\":\"fatal\",\"logger\":"
        "\"varnholt\",\"release\":{},\"environment\":{},\"contexts\":{{\"os\":{{\"name\":"
        "\"Linux\"}}}},\"timestamp\":",
        event_id, json_quote(options.release), json_quote(options.environment));
    const std::string spool = options.spool_dir.string();
    // base plus ".json" needs 5 more bytes and the NUL, hence +6; ".tmp" is shorter. g_installed
    // is released so a later call may try again.
    if (base.size() + 6 >= kPathMax || spool.size() >= kPathMax || prefix.size() >= kPrefixMax) {
        g_installed = false;
        return std::unexpected("crash spool path too long");
    }
    std::snprintf(g_tmp_path, kPathMax, "%s.tmp", base.c_str());
    std::snprintf(g_final_path, kPathMax, "%s.json", base.c_str());
    std::snprintf(g_spool_path, kPathMax, "%s", spool.c_str());
    std::memcpy(g_prefix, prefix.data(), prefix.size());
    g_prefix_len = prefix.size();

    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* warm[2];
    // Warms up backtrace so that its first call does not happen inside a handler.
    backtrace(warm, 2);

    // A stack overflow leaves no stack for the handler: this thread gets one of its own here, and
    // every other thread the program starts gets its own as it starts.
    util::ensure_alt_signal_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK uses the alternate stack set up above, and SA_NODEFER lets the handler's re-raise
    // be delivered immediately.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    // Each previous action is saved in g_previous for on_fatal_signal to restore.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);

    // Runs before the thread starts, since curl_global_init must not run alongside other libcurl
    // calls.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The thread takes its own copy of options.
    std::thread(sending_thread, options).detach();
    return {};
}

// Starts only when the trimmed consent text is exactly "on"; any start error is reduced to false.
bool start_crash_reporting_with_consent(std::string_view consent,
                                        const CrashReportOptions& options) {
    if (util::trim_unicode(consent) != "on") {
        return false;
    }
    return start_crash_reporting(options).has_value();
}

} // namespace varnholt::shell
