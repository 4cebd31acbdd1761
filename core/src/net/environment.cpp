#include "net/environment.h"

#include <cstdlib>
#include <initializer_list>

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

} // namespace

Environment read_environment() {
    Environment e;
    e.ca_file = first_set({"SSL_CERT_FILE"});
    e.ca_dir = first_set({"SSL_CERT_DIR"});
    const auto no_proxy = first_set({"no_proxy", "NO_PROXY"});
    e.http = {first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}), no_proxy};
    e.https = {first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}), no_proxy};
    return e;
}

} // namespace varnholt::net
