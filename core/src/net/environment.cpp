/*
 * Reads the trust-root and proxy variables into an Environment and decides whether a host names
 * this machine. read_environment builds one no_proxy list, with the loopback hosts added, and
 * hands it to both schemes.
 */
#include "net/environment.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

namespace varnholt::net {

namespace {

// The first name set to a non-empty value wins, so list order is precedence: lower-case before
// upper-case, scheme-specific before all_proxy.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (const char* v = std::getenv(n); v != nullptr && *v != '\0') {
            return std::string(v);
        }
    }
    return std::nullopt;
}

std::string with_loopback(const std::optional<std::string>& given) {
    if (!given) {
        return kLoopbackNoProxy;
    }
    // libcurl takes "*" (every host) only as the whole list.
    const auto first = given->find_first_not_of(" \t");
    const auto last = given->find_last_not_of(" \t");
    if (first != std::string::npos && given->substr(first, last - first + 1) == "*") {
        return "*";
    }
    return *given + "," + kLoopbackNoProxy;
}

} // namespace

// Compares in lower case, and drops one trailing dot first, so "LOCALHOST." matches.
bool is_loopback_host(std::string_view host) {
    std::string h(host);
    std::ranges::transform(h, h.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h.ends_with('.')) {
        h.pop_back(); // the root label names the same host
    }
    if (h == "localhost") {
        return true;
    }
    const auto this_machine_v4 = [](std::uint32_t address) {
        return (address >> 24) == 127 || address == 0;
    };
    // inet_aton takes every form the resolver does: shortened, octal, hexadecimal, one number.
    in_addr v4{};
    // Text with a colon skips the IPv4 parse and is left to the IPv6 parse below.
    if (h.find(':') == std::string::npos && inet_aton(h.c_str(), &v4) != 0) {
        return this_machine_v4(ntohl(v4.s_addr));
    }
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    // A zone suffix is dropped before parsing, so "fe80::1%eth0" parses as "fe80::1".
    if (const auto zone = h.find('%'); zone != std::string::npos) {
        h.resize(zone);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) {
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        const std::uint32_t mapped = (std::uint32_t{v6.s6_addr[12]} << 24) |
                                     (std::uint32_t{v6.s6_addr[13]} << 16) |
                                     (std::uint32_t{v6.s6_addr[14]} << 8) | v6.s6_addr[15];
        return this_machine_v4(mapped);
    }
    return false;
}

Environment read_environment() {
    Environment e;
    e.ca_file = first_set({"SSL_CERT_FILE"});
    e.ca_dir = first_set({"SSL_CERT_DIR"});
    const std::string no_proxy = with_loopback(first_set({"no_proxy", "NO_PROXY"}));
    e.http = {first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}), no_proxy};
    e.https = {first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}), no_proxy};
    return e;
}

} // namespace varnholt::net
