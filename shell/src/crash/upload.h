#pragma once
// A small crash-report client of our own. A crash becomes one event file in a spool directory
// (crash/capture.h, the part that runs inside the crash); a sending thread posts spooled events
// (from this run's start and earlier runs) to the service's envelope endpoint.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnholt::shell::crash {

struct CrashReportOptions {
    std::string dsn;         // empty: nowhere to send, the client does not start
    std::string release;     // "varnholt@1.1.3"
    std::string environment; // "production" unless SENTRY_ENVIRONMENT says otherwise
    std::filesystem::path spool_dir;
    bool verify_tls = true;
};

// The build's options with the variables applied: SENTRY_DSN, SENTRY_RELEASE and
// SENTRY_ENVIRONMENT fill only what the build leaves empty (a built-in endpoint always wins);
// SSL_VERIFY "0"/"false"/"no"/"off" turns certificate checks off, in a debug build only (a build
// without NDEBUG): a release build always checks.
CrashReportOptions crash_report_options(std::string build_dsn, std::string release,
                                        std::filesystem::path spool_dir);

// This build's options: the endpoint set when it was built, release "varnholt@" and the version,
// the spool in the application's data folder (crash-reports).
CrashReportOptions default_crash_report_options();

struct Dsn {
    std::string envelope_url; // scheme://host[:port]/[path/]api/<project>/envelope/
    std::string public_key;
};
// Reads "scheme://public_key@host[:port]/[path/]project"; https, or http to a loopback host.
// Errors: "invalid crash-report endpoint", or "crash-report endpoint refused: plain http only to
// this machine".
std::expected<Dsn, std::string> parse_dsn(std::string_view dsn);

// Starts crash reporting only when the trimmed consent text is exactly "on"; true when it did.
bool start_crash_reporting_with_consent(std::string_view consent,
                                        const CrashReportOptions& options);

// Installs the handlers and starts the sending thread; at most once per process.
// Errors: a bad endpoint, an unusable spool directory, or a second start.
std::expected<void, std::string> start_crash_reporting(const CrashReportOptions& options);

// Posts every spooled event once, deleting those the service took (or refused for good);
// returns how many were delivered. The sending thread runs this; it blocks on the network.
std::size_t send_spooled_events(const CrashReportOptions& options);

// The envelope posted for one spooled event.
std::string make_envelope(std::string_view event_json, std::string_view sent_at);

} // namespace varnholt::shell::crash
