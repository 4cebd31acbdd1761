// The variables every request takes from the environment, through the one HTTP layer that the
// storage client, the updater and the crash upload share: SSL_CERT_FILE and SSL_CERT_DIR replace
// the trust roots, and the proxy variables (either case) choose a proxy for the URL's scheme
// unless no_proxy names the host.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/fault_proxy.h"
#include "support/moto.h"
#include "support/temp_dir.h"

namespace varnholt::test {
namespace {

namespace fs = std::filesystem;
using namespace varnholt::net;

// Every variable the client reads, cleared for the test and put back after it.
class CleanEnvironment {
  public:
    CleanEnvironment() {
        for (const char* name : kNames) {
            if (const char* v = ::getenv(name)) {
                m_saved.emplace_back(name, v);
            }
            ::unsetenv(name);
        }
    }
    ~CleanEnvironment() {
        for (const char* name : kNames) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    void set(const std::vector<std::pair<std::string, std::string>>& vars) {
        for (const char* name : kNames) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : vars) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

  private:
    static constexpr const char* kNames[] = {
        "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "HTTP_PROXY", "https_proxy",
        "HTTPS_PROXY",   "all_proxy",    "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// One HEAD of `url` by a client made now: the client reads the environment when it is made.
// "answered N" or the failure's detail.
std::string head_result(const std::string& url) {
    const HttpClient client;
    Limits limits;
    limits.wait_limit = limits.wait_budget = limits.stall_limit = std::chrono::seconds(20);
    auto r = client.perform(Request{Method::Head, url, {}, nullptr, 0, nullptr}, limits);
    return r ? "answered " + std::to_string(r->status) : r.error().detail;
}

TEST(Environment, SslCertFileAndDirReplaceTheTrustRoots) {
    CleanEnvironment env;
    SelfSignedTlsServer tls;
    TempDir dir;
    const fs::path file = dir.path() / "cert.pem";
    const fs::path roots = dir.path() / "roots";
    fs::create_directories(roots);
    std::ofstream(file) << tls.certificate_pem();
    std::ofstream(roots / tls.certificate_hash_name()) << tls.certificate_pem();

    EXPECT_NE(head_result(tls.endpoint()).find("certificate"), std::string::npos);
    env.set({{"SSL_CERT_FILE", file.string()}});
    EXPECT_EQ(head_result(tls.endpoint()), "answered 200");
    env.set({{"SSL_CERT_DIR", roots.string()}});
    EXPECT_EQ(head_result(tls.endpoint()), "answered 200");
    EXPECT_EQ(tls.requests(), 2u);
}

// Trusting a certificate excuses neither its age nor another host's name: each is refused as a
// certificate failure, which callers take as final.
TEST(Environment, ACertificateIsRefusedWhenUntrustedExpiredOrForAnotherHost) {
    CleanEnvironment env;
    TempDir dir;
    for (const CertificateFlaw flaw :
         {CertificateFlaw::None, CertificateFlaw::Expired, CertificateFlaw::OtherHost}) {
        SelfSignedTlsServer tls(flaw);
        const fs::path file = dir.path() / "cert.pem";
        std::ofstream(file) << tls.certificate_pem();
        if (flaw != CertificateFlaw::None) {
            env.set({{"SSL_CERT_FILE", file.string()}});
        }
        const HttpClient client;
        auto r = client.perform(Request{Method::Head, tls.endpoint(), {}, nullptr, 0, nullptr},
                                Limits{});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Failure::Kind::Certificate) << r.error().detail;
        EXPECT_TRUE(r.error().detail.starts_with("invalid peer certificate: ")) << r.error().detail;
        EXPECT_EQ(tls.handshakes(), 1u);
        EXPECT_EQ(tls.requests(), 0u);
    }
}

TEST(Environment, ProxyVariablesOfTheEndpointsSchemeAreTakenUnlessNoProxyNamesTheHost) {
    CleanEnvironment env;
    SelfSignedTlsServer tls;
    TempDir dir;
    const fs::path file = dir.path() / "cert.pem";
    std::ofstream(file) << tls.certificate_pem();
    TunnelProxy proxy;
    const std::string https_host = tls.endpoint().substr(std::string("https://").size());
    const std::string http_url = moto_endpoint() + "/bucket/key";

    struct Case {
        std::string endpoint;
        std::vector<std::pair<std::string, std::string>> vars;
        std::optional<std::string> proxied; // the request line the proxy sees; none: direct
    } cases[] = {
        {tls.endpoint(), {{"https_proxy", proxy.url()}}, "CONNECT " + https_host + " HTTP/1.1"},
        {tls.endpoint(), {{"HTTPS_PROXY", proxy.url()}}, "CONNECT " + https_host + " HTTP/1.1"},
        {tls.endpoint(), {{"ALL_PROXY", proxy.url()}}, "CONNECT " + https_host + " HTTP/1.1"},
        {tls.endpoint(), {{"HTTPS_PROXY", proxy.url()}, {"no_proxy", "127.0.0.1"}}, std::nullopt},
        {tls.endpoint(), {{"https_proxy", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, std::nullopt},
        {tls.endpoint(), {{"http_proxy", proxy.url()}, {"HTTP_PROXY", proxy.url()}}, std::nullopt},
        {moto_endpoint(), {{"HTTP_PROXY", proxy.url()}}, "HEAD " + http_url + " HTTP/1.1"},
        {moto_endpoint(), {{"http_proxy", proxy.url()}}, "HEAD " + http_url + " HTTP/1.1"},
        {moto_endpoint(), {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, std::nullopt},
        {moto_endpoint(), {{"HTTPS_PROXY", proxy.url()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto vars = c.vars;
        vars.emplace_back("SSL_CERT_FILE", file.string());
        env.set(vars);
        const auto before = proxy.request_lines().size();
        const std::string label = c.endpoint + " " + c.vars.front().first;
        const std::string url = c.endpoint == tls.endpoint() ? c.endpoint : http_url;
        EXPECT_EQ(head_result(url), c.endpoint == tls.endpoint() ? "answered 200" : "answered 404")
            << label;
        const auto lines = proxy.request_lines();
        if (c.proxied) {
            ASSERT_EQ(lines.size(), before + 1) << label;
            EXPECT_EQ(lines.back(), *c.proxied) << label;
        } else {
            EXPECT_EQ(lines.size(), before) << label;
        }
    }
}

} // namespace
} // namespace varnholt::test
