#pragma once
// What every request takes from the environment: the trust roots and the proxy. Read when a
// client is made, so a request never sees half of a change.
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::net {

// Hosts never reached through a proxy, whatever the variables say: a proxy would carry what is
// meant for this machine (plain http among it) to another one.
inline constexpr const char* kLoopbackNoProxy = "localhost,127.0.0.0/8,::1";

// The proxy settings for one scheme, either case of each variable. libcurl itself reads only the
// lower-case http_proxy; the upper-case form is honoured as well, as every other S3 client does.
// Empty variables count as unset. no_proxy is the variable's list followed by kLoopbackNoProxy
// ("*" alone when the variable is "*", which already names every host).
struct EnvironmentProxy {
    std::optional<std::string> proxy;
    std::string no_proxy = kLoopbackNoProxy;
};

struct Environment {
    std::optional<std::string> ca_file; // SSL_CERT_FILE: replaces the system's trust roots
    std::optional<std::string> ca_dir;  // SSL_CERT_DIR: likewise, a hashed folder
    EnvironmentProxy http;              // http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY
    EnvironmentProxy https;             // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY
};

Environment read_environment();

// Whether a URL's host (as libcurl gives it: IPv6 in brackets) names this machine once parsed:
// "localhost", any spelling of 127/8 (127.1, 0x7f000001, 0177.0.0.1), 0.0.0.0 and "0", ::1, ::,
// and IPv4-mapped IPv6 of those. No proxy carries a request there, and plain http is only for
// such a host: both rules ask this one function, so no spelling passes one and fails the other.
bool is_loopback_host(std::string_view host);

} // namespace varnholt::net
