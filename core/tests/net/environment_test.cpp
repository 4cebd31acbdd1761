// The variables every request takes from the environment, through the one HTTP layer that the
// storage client, the updater and the crash upload share: SSL_CERT_FILE and SSL_CERT_DIR replace
// the trust roots, and the proxy variables (either case) choose a proxy for the URL's scheme
// unless no_proxy names the host or the host is this machine.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/environment.h"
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

// Off this machine: a host the proxy sees by name only (nothing resolves it here, and the proxy
// answers 502 for anything but loopback), so a request that goes direct ends in a dns error.
TEST(Environment, ProxyVariablesOfTheUrlsSchemeAreTakenUnlessNoProxyNamesTheHost) {
    CleanEnvironment env;
    TunnelProxy proxy;
    const std::string https_url = "https://proxied.invalid/";
    const std::string http_url = "http://proxied.invalid/bucket/key";
    const std::string tunnel = "CONNECT proxied.invalid:443 HTTP/1.1";
    const std::string forwarded = "HEAD " + http_url + " HTTP/1.1";

    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> vars;
        std::optional<std::string> proxied; // the request line the proxy sees; none: direct
    } cases[] = {
        {https_url, {{"https_proxy", proxy.url()}}, tunnel},
        {https_url, {{"HTTPS_PROXY", proxy.url()}}, tunnel},
        {https_url, {{"ALL_PROXY", proxy.url()}}, tunnel},
        {https_url, {{"HTTPS_PROXY", proxy.url()}, {"no_proxy", "proxied.invalid"}}, std::nullopt},
        {https_url, {{"https_proxy", proxy.url()}, {"NO_PROXY", "proxied.invalid"}}, std::nullopt},
        {https_url, {{"http_proxy", proxy.url()}, {"HTTP_PROXY", proxy.url()}}, std::nullopt},
        {http_url, {{"HTTP_PROXY", proxy.url()}}, forwarded},
        {http_url, {{"http_proxy", proxy.url()}}, forwarded},
        {http_url, {{"http_proxy", proxy.url()}, {"NO_PROXY", "other.invalid"}}, forwarded},
        {http_url,
         {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "other.invalid, proxied.invalid"}},
         std::nullopt},
        {http_url, {{"HTTP_PROXY", proxy.url()}, {"no_proxy", " * "}}, std::nullopt},
        {http_url, {{"HTTPS_PROXY", proxy.url()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        env.set(c.vars);
        const auto before = proxy.request_lines().size();
        const std::string label = c.url + " " + c.vars.back().first + "=" + c.vars.back().second;
        const std::string result = head_result(c.url);
        const auto lines = proxy.request_lines();
        if (c.proxied) {
            ASSERT_EQ(lines.size(), before + 1) << label;
            EXPECT_EQ(lines.back(), *c.proxied) << label;
        } else {
            EXPECT_EQ(lines.size(), before) << label;
            EXPECT_TRUE(result.starts_with("dns error")) << label << ": " << result;
        }
    }
}

// A request for this machine never goes through a proxy, whatever the variables say: it would
// carry plain http (a crash report to a local collector, say) to another host. Loopback by name,
// by any 127/8 address and by IPv6; nothing listens at the closed port, so a direct request
// there fails to connect, while a proxied one would be answered by the proxy.
TEST(Environment, LoopbackHostsAreReachedDirectlyWhateverTheProxyVariables) {
    CleanEnvironment env;
    SelfSignedTlsServer tls;
    TempDir dir;
    const fs::path file = dir.path() / "cert.pem";
    std::ofstream(file) << tls.certificate_pem();
    TunnelProxy proxy;
    const std::string closed_proxy = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    const std::string moto_port = moto_endpoint().substr(moto_endpoint().rfind(':') + 1);
    const std::string closed = std::to_string(closed_loopback_port());

    const std::vector<std::pair<std::string, std::string>> targets = {
        {moto_endpoint() + "/bucket/key", "answered 404"},
        {"http://localhost:" + moto_port + "/bucket/key", "answered 404"},
        {tls.endpoint(), "answered 200"},
        {"http://127.0.0.2:" + closed + "/", "tcp connect error"},
        {"http://[::1]:" + closed + "/", "tcp connect error"},
        {"http://127.1:" + closed + "/", "tcp connect error"},
        {"http://0x7f000001:" + closed + "/", "tcp connect error"},
        {"http://[::ffff:127.0.0.1]:" + closed + "/", "tcp connect error"},
        {"http://[::ffff:7f00:1]:" + closed + "/", "tcp connect error"},
        {"http://0.0.0.0:" + closed + "/", "tcp connect error"},
        {"http://0:" + closed + "/", "tcp connect error"},
        {"http://[::]:" + closed + "/", "tcp connect error"},
    };
    const std::vector<std::vector<std::pair<std::string, std::string>>> settings = {
        {{"http_proxy", proxy.url()}, {"https_proxy", proxy.url()}},
        {{"HTTP_PROXY", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "example.org"}},
        {{"ALL_PROXY", closed_proxy}},
    };
    for (auto vars : settings) {
        vars.emplace_back("SSL_CERT_FILE", file.string());
        env.set(vars);
        for (const auto& [url, expected] : targets) {
            const std::string label = url + " with " + vars.front().first;
            EXPECT_TRUE(head_result(url).starts_with(expected))
                << label << ": " << head_result(url);
        }
    }
    EXPECT_TRUE(proxy.request_lines().empty());
}

// The one judgement both the proxy rule and the crash uploader's plain-http rule ask.
TEST(Environment, LoopbackIsJudgedOnTheParsedAddress) {
    for (const char* host :
         {"localhost", "LOCALHOST", "localhost.", "127.0.0.1", "127.1", "127.255.255.254",
          "0x7f000001", "0177.0.0.1", "2130706433", "0.0.0.0", "0", "[::1]", "[::]",
          "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::ffff:0.0.0.0]", "[0:0:0:0:0:0:0:1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "10.0.0.1", "1", "localhost.example.org", "[::2]",
                             "[::ffff:10.0.0.1]", "[fe80::1]", "example.org", "", "127.0.0.1.x"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

} // namespace
} // namespace varnholt::test
