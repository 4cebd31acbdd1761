/*
 * Starts a second, private moto whose requests must be signed, and gives tests its endpoint and a
 * key pair it accepts. AuthServer spawns moto in its own process group with
 * INITIAL_NO_AUTH_ACTION_COUNT=3 and waits for its port to open. It then spends those three
 * unchecked calls on IAM: it creates a user, creates that user's access key and attaches an
 * allow-all S3 policy. moto_auth() starts the server once per process on first use, and
 * create_auth_bucket makes buckets on it through the project's own S3 client.
 */
#include "support/moto_auth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "store/s3_client.h"
#include "support/fault_proxy.h"

extern char** environ;

namespace varnholt::test {

namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// One IAM query call. moto routes it by the credential scope of the signature and does not check
// it for the first three calls.
std::string iam_call(const std::string& endpoint, const std::string& form) {
    // Any failure leaves out empty, and xml_field then yields empty fields from it.
    CURL* h = curl_easy_init();
    std::string out;
    const std::string url = endpoint + "/";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:iam");
    curl_easy_setopt(h, CURLOPT_USERPWD, "setup:setup");
    // POSTFIELDS makes this a form POST to "/", with the IAM parameters in the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return out;
}

std::string xml_field(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    // Takes the text between the first opening tag and the first closing tag; if either tag is
    // missing, the result is an empty string.
    const auto a = xml.find(open);
    const auto b = xml.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) {
        return {};
    }
    return xml.substr(a + open.size(), b - a - open.size());
}

std::string form_escape(const std::string& s) {
    // Percent-encodes the JSON policy so that its quotes, braces and colons survive inside one
    // form field.
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out(e);
    curl_free(e);
    return out;
}

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // True only when something accepts a connection on the port; start() uses it to see when moto
    // is listening.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class AuthServer {
  public:
    // The port is chosen free but not held, so under a parallel test run another server can take
    // it before this moto binds it: this moto then exits, and the calls meet that other server.
    // A start that did not give a key is stopped and made again on another port.
    AuthServer() {
        // Up to three starts, each on a fresh port. stop() between them reaps a moto that started
        // only partly before the next try.
        for (int attempt = 0; attempt < 3 && !info; ++attempt) {
            start();
            if (!info) {
                stop();
            }
        }
    }
    ~AuthServer() { stop(); }
    AuthServer(const AuthServer&) = delete;
    AuthServer& operator=(const AuthServer&) = delete;

    std::optional<MotoAuth> info;
    std::string problem;

  private:
    void stop() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    // Reaps a moto that has ended, so that stop() never signals a reused process group.
    bool exited() {
        // WNOHANG keeps this from blocking, so a live moto keeps its m_pid.
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
        }
        return m_pid <= 0;
    }

    void start() {
        const int port = closed_loopback_port();
        const std::string port_text = std::to_string(port);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            // Each inherited INITIAL_NO_AUTH_ACTION_COUNT is dropped (29 is the length of that
            // name with its '='), so only the value 3 set below reaches moto.
            if (std::strncmp(*e, "INITIAL_NO_AUTH_ACTION_COUNT=", 29) != 0) {
                env_text.emplace_back(*e);
            }
        }
        // Three matches the three IAM calls below; after them moto checks every signature.
        env_text.emplace_back("INITIAL_NO_AUTH_ACTION_COUNT=3");
        std::vector<char*> envp;
        for (auto& s : env_text) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        // The project's own moto, as every other test starts it.
        std::string prog = "bash", script = VARNHOLT_TEST_SOURCE_DIR "/../../tools/moto/moto.sh",
                    host_flag = "-H", host = "127.0.0.1", port_flag = "-p";
        std::vector<char*> argv{prog.data(), script.data(),    host_flag.data(),
                                host.data(), port_flag.data(), const_cast<char*>(port_text.c_str()),
                                nullptr};

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // moto's output goes to /dev/null and does not mix into the test log.
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 puts the child in a new group whose id is its own pid, which is the group stop()
        // signals.
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawnp(&m_pid, "bash", &files, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            m_pid = -1;
            problem = "cannot start moto: " + std::string(std::strerror(rc));
            return;
        }
        // moto takes seconds to start, many more on a busy machine.
        bool up = false;
        // 1200 polls 50 ms apart give moto up to one minute to start listening.
        for (int i = 0; i < 1200 && !up; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            up = port_open(port);
        }
        if (!up) {
            problem = "moto did not start listening";
            return;
        }
        // An open port while this moto has gone means some other process holds that port.
        if (exited()) {
            problem = "moto exited at its start (its port was taken)";
            return;
        }
        const std::string endpoint = "http://127.0.0.1:" + port_text;
        const std::string user = "varnholt-test";
        iam_call(endpoint, "Action=CreateUser&Version=2010-05-08&UserName=" + user);
        const std::string key_xml =
            iam_call(endpoint, "Action=CreateAccessKey&Version=2010-05-08&UserName=" + user);
        const std::string policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
        iam_call(endpoint, "Action=PutUserPolicy&Version=2010-05-08&UserName=" + user +
                               "&PolicyName=all-s3&PolicyDocument=" + form_escape(policy));
        MotoAuth m{endpoint, xml_field(key_xml, "AccessKeyId"),
                   xml_field(key_xml, "SecretAccessKey")};
        // The exited() check catches a moto that died during the IAM calls; if it did, another
        // process answered them.
        if (m.access_key.empty() || m.secret_key.empty() || exited()) {
            problem = "moto gave no access key: " + key_xml;
            return;
        }
        info = std::move(m);
    }

    pid_t m_pid = -1;
};

} // namespace

const MotoAuth& moto_auth() {
    // A function-local static gives one server per process, started on the first call and stopped
    // by its destructor when the process exits.
    static AuthServer server;
    static const MotoAuth none{"http://127.0.0.1:1", "none", "none"};
    if (!server.info) {
        ADD_FAILURE() << "moto in auth mode: " << server.problem;
        // With the failure recorded, callers still get a usable reference: a fixed endpoint on
        // port 1 with the key "none".
        return none;
    }
    return *server.info;
}

std::string create_auth_bucket() {
    static std::atomic<int> counter{0};
    const MotoAuth& m = moto_auth();
    // The counter keeps names unique within a process, and the pid keeps them unique across
    // parallel processes.
    const std::string name = "auth-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    store::S3Client client(
        store::S3Settings{m.endpoint, name, m.access_key, m.secret_key, "us-east-1", {}});
    store::S3Request create;
    create.method = store::S3Method::Put; // PUT on the bucket itself creates it
    auto made = client.send(create);
    EXPECT_TRUE(made.has_value()) << "creating bucket " << name << ": "
                                  << (made ? "" : store::map_s3_error(made.error()));
    return name;
}

} // namespace varnholt::test
