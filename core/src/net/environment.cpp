#include "net/environment.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

namespace varnholt::net {

namespace {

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
