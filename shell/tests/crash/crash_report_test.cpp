#include "crash/upload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/pool.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace varnholt::shell::crash {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A loopback HTTP listener that answers every request 200 and keeps what it was sent.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 4);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { close(fd); }
    // One whole request, or "" when none arrives within timeout_ms.
    std::string receive(int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return {};
        }
        int c = accept(fd, nullptr, nullptr);
        std::string req;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (want == std::string::npos || req.size() < want) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            req.append(buf, static_cast<std::size_t>(n));
            auto end = req.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                auto cl = req.find("Content-Length: ");
                want = end + 4 + (cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16)));
            }
        }
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)!write(c, ok, sizeof ok - 1);
        close(c);
        return req;
    }
};

CrashReportOptions options_for(const fs::path& spool, int port) {
    CrashReportOptions o;
    o.dsn = "http://pubkey@127.0.0.1:" + std::to_string(port) + "/42";
    o.release = "varnholt@1.1.3";
    o.environment = "test";
    o.spool_dir = spool;
    return o;
}

std::vector<fs::path> spooled(const fs::path& spool) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(spool, ec)) {
        out.push_back(e.path());
    }
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs body in a child process and returns its wait status.
template <typename F> int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashReport, OnlyConsentOnStartsTheClient) {
    TempDir dir;
    struct Case {
        const char* consent;
        bool starts;
    } cases[] = {{"on", true},   {" on\n", true}, {"ON", false}, {"On", false},
                 {"yes", false}, {"1", false},    {"", false},   {"off", false}};
    for (const auto& c : cases) {
        const int status = in_child([&] {
            _exit(start_crash_reporting_with_consent(c.consent, options_for(dir.path(), 9)) ? 1
                                                                                            : 0);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.starts ? 1 : 0) << "consent " << c.consent;
    }
    // A bad endpoint keeps the client from starting, consent or not.
    auto bad = options_for(dir.path(), 9);
    bad.dsn = "ftp://key@host/1";
    const int status = in_child([&] { _exit(start_crash_reporting_with_consent("on", bad)); });
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The invalid write whose signal the handler reports. The pointer is read back at run time, so the
// compiler cannot replace the write with a trap of its own; UndefinedBehaviorSanitizer would stop
// at the null store itself, before any signal, so it does not check this one.
[[gnu::noinline, gnu::no_sanitize("null")]] void write_through_null() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

TEST(CrashReport, ChildCrashReachesTheServiceOnlyWithConsent) {
    for (const std::string consent : {"on", "off"}) {
        SCOPED_TRACE(consent);
        TempDir spool;
        Listener listener;
        const auto options = options_for(spool.path(), listener.port);

        const int crashed = in_child([&] {
            start_crash_reporting_with_consent(consent, options);
            write_through_null();
        });
        ASSERT_TRUE(WIFSIGNALED(crashed));
        EXPECT_EQ(WTERMSIG(crashed), SIGSEGV);
        EXPECT_EQ(spooled(spool.path()).size(), consent == "on" ? 1u : 0u);

        // The next start sends what the crash left behind.
        pid_t sender = fork();
        if (sender == 0) {
            if (!start_crash_reporting_with_consent(consent, options)) {
                _exit(0);
            }
            for (;;) {
                pause();
            }
        }
        std::string request = listener.receive(consent == "on" ? 30000 : 0);
        if (consent == "on") {
            // Delivered events leave the spool; the sender removes it once answered.
            for (int i = 0; i < 3000 && !spooled(spool.path()).empty(); ++i) {
                usleep(10000);
            }
            EXPECT_TRUE(spooled(spool.path()).empty());
            kill(sender, SIGKILL);
        }
        waitpid(sender, nullptr, 0);
        if (consent == "off") {
            EXPECT_EQ(request, "");
            EXPECT_EQ(listener.receive(0), "");
            continue;
        }
        ASSERT_NE(request, "");
        EXPECT_TRUE(request.starts_with("POST /api/42/envelope/ HTTP/1.1\r\n"));
        EXPECT_NE(request.find("sentry_key=pubkey"), std::string::npos);
        const std::string body = request.substr(request.find("\r\n\r\n") + 4);
        std::istringstream lines(body);
        std::string header, item, event;
        std::getline(lines, header);
        std::getline(lines, item);
        std::getline(lines, event);
        auto h = util::parse_json_strict(header);
        auto i = util::parse_json_strict(item);
        auto e = util::parse_json_strict(event);
        ASSERT_TRUE(h && i && e) << body;
        EXPECT_EQ((*i)["type"], "event");
        EXPECT_EQ((*i)["length"], event.size());
        EXPECT_EQ((*h)["event_id"], (*e)["event_id"]);
        EXPECT_EQ((*e)["release"], "varnholt@1.1.3");
        EXPECT_EQ((*e)["level"], "fatal");
        EXPECT_EQ((*e)["exception"]["values"][0]["type"], "SIGSEGV");
        EXPECT_FALSE((*e)["exception"]["values"][0]["stacktrace"]["frames"].empty());
    }
}

TEST(CrashReport, UncaughtExceptionKeepsItsTypeAndDropsItsText) {
    TempDir spool;
    const int status = in_child([&] {
        start_crash_reporting_with_consent("on", options_for(spool.path(), 9));
        // On a thread of its own, out of reach of the test framework's own catch.
        std::thread([] { throw std::runtime_error("passphrase hunter2"); }).join();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    auto files = spooled(spool.path());
    ASSERT_EQ(files.size(), 1u); // the abort that follows is the same crash, not a second one
    const std::string text = read_file(files[0]);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    auto e = util::parse_json_strict(text);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ((*e)["exception"]["values"][0]["mechanism"]["type"], "terminate");
}

volatile bool g_never = false;

[[gnu::noinline]] int recurse_forever(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_never) {
        return frame[0];
    }
    return recurse_forever(depth + 1) + frame[0];
}

// A worker thread's stack overflow: the handler needs a signal stack of that thread's own.
TEST(CrashReport, StackOverflowOnAPoolWorkerIsReported) {
    TempDir spool;
    const int status = in_child([&] {
        start_crash_reporting_with_consent("on", options_for(spool.path(), 9));
        runtime::TaskPool pool; // the child's own: the shared pool's workers stayed in the parent
        pool.spawn([] { recurse_forever(0); });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    auto files = spooled(spool.path());
    ASSERT_EQ(files.size(), 1u);
    auto e = util::parse_json_strict(read_file(files[0]));
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["exception"]["values"][0]["type"], "SIGSEGV");
}

TEST(CrashReport, SslVerifyOffIsHonouredOnlyInADebugBuild) {
    ::setenv("SSL_VERIFY", "0", 1);
    const CrashReportOptions options = crash_report_options("", "", {});
    ::unsetenv("SSL_VERIFY");
#ifdef NDEBUG
    EXPECT_TRUE(options.verify_tls);
#else
    EXPECT_FALSE(options.verify_tls);
#endif
}

// A collector on this machine is reached directly whatever the proxy variables say: a proxy
// would carry the report in clear text to another host. Nothing answers at the proxy's port.
TEST(CrashReport, ALoopbackCollectorIsReachedDirectlyWhateverTheProxyVariables) {
    TempDir spool;
    Listener listener;
    { std::ofstream(spool.path() / "earlier.json") << "{\"event_id\":\"e1\"}"; }
    const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : kProxyVariables) {
        ::setenv(name, "http://127.0.0.1:9", 1);
    }
    std::string received;
    std::thread collector([&] { received = listener.receive(30'000); });
    const std::size_t sent = send_spooled_events(options_for(spool.path(), listener.port));
    collector.join();
    for (const char* name : kProxyVariables) {
        ::unsetenv(name);
    }
    EXPECT_EQ(sent, 1u);
    EXPECT_TRUE(received.starts_with("POST /api/42/envelope/ HTTP/1.1\r\n")) << received;
    EXPECT_TRUE(spooled(spool.path()).empty());
}

// An endpoint built in is the only one used: the variable cannot move this build's reports to
// plain http, and a plain-http endpoint off this machine is refused from either source.
TEST(CrashReport, ABuiltInEndpointWinsOverTheVariable) {
    TempDir spool;
    Listener listener;
    const std::string env_dsn = "http://pubkey@127.0.0.1:" + std::to_string(listener.port) + "/42";
    ::setenv("SENTRY_DSN", env_dsn.c_str(), 1);
    const std::string built_in = "https://abc@127.0.0.1:9/7"; // nothing answers there
    const CrashReportOptions options =
        crash_report_options(built_in, "varnholt@1.1.3", spool.path());
    EXPECT_EQ(options.dsn, built_in);
    { std::ofstream(spool.path() / "earlier.json") << "{\"event_id\":\"e1\"}"; }
    EXPECT_EQ(send_spooled_events(options), 0u);
    EXPECT_EQ(listener.receive(0), ""); // nothing went to the variable's endpoint
    EXPECT_EQ(spooled(spool.path()).size(), 1u);

    // Left empty by the build, the endpoint comes from the variable.
    EXPECT_EQ(crash_report_options("", "", spool.path()).dsn, env_dsn);
    ::setenv("SENTRY_DSN", "http://pubkey@crash.example.com/42", 1);
    const CrashReportOptions remote = crash_report_options("", "", spool.path());
    ::unsetenv("SENTRY_DSN");
    EXPECT_EQ(parse_dsn(remote.dsn).error(),
              "crash-report endpoint refused: plain http only to this machine");
    const int status =
        in_child([&] { _exit(start_crash_reporting_with_consent("on", remote) ? 1 : 0); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CrashReport, DsnBecomesTheEnvelopeEndpoint) {
    auto plain = parse_dsn("https://abc@o1.ingest.example.io/7");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->envelope_url, "https://o1.ingest.example.io/api/7/envelope/");
    EXPECT_EQ(plain->public_key, "abc");
    auto pathed = parse_dsn("http://k@127.0.0.1:9000/sub/path/12/");
    ASSERT_TRUE(pathed);
    EXPECT_EQ(pathed->envelope_url, "http://127.0.0.1:9000/sub/path/api/12/envelope/");
    auto ported = parse_dsn("https://k@[::1]:8443/3");
    ASSERT_TRUE(ported);
    EXPECT_EQ(ported->envelope_url, "https://[::1]:8443/api/3/envelope/");
    for (const char* local :
         {"http://k@localhost:9000/1", "http://k@LOCALHOST/1", "http://k@127.0.0.2/1",
          "http://k@[::1]:9/1", "http://k@[::ffff:127.0.0.1]/1", "http://k@[::ffff:7f00:1]/1",
          "http://k@127.1/1", "http://k@0.0.0.0/1", "http://k@[::]/1"}) {
        EXPECT_TRUE(parse_dsn(local)) << local;
    }
    for (const char* remote :
         {"http://k@o1.example.io/7", "http://k@10.0.0.1/1", "http://k@[::2]/1",
          "http://k@localhost.example.io/1", "http://k@128.0.0.1/1"}) {
        EXPECT_FALSE(parse_dsn(remote)) << remote;
    }
    for (const char* bad :
         {"", "https://o1.example.io/7", "file://k@x/1", "https://k@host/", "https://k@host",
          "https://k:secret@host/1", "https://k@ho st/1", "https://@host/1", "https://k@host/1?q",
          "https://k@host/1#f", "https://a,b@host/1", "https://a\"b@host/1", "https://k@host:x/1",
          "https://host/1@x"}) {
        EXPECT_FALSE(parse_dsn(bad)) << bad;
    }
}

} // namespace
} // namespace varnholt::shell::crash
