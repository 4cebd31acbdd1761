/*
 * Exercises the diagnostic line writer and the home and XDG path helpers. The diag test installs a
 * capturing sink, checks the prefix and the single trailing newline, checks that argument text
 * cannot break out of its line, then checks that lines written by eight threads at once arrive
 * whole, and finally resets the sink. The path test pins HOME and the XDG variables with EnvGuard,
 * which restores each one when the test ends.
 */
#include "util/diag.h"
#include "util/paths.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace varnholt::util {
namespace {

TEST(Diag, LinesArePrefixedAndWholeUnderContention) {
    std::mutex m;
    std::vector<std::string> lines;
    // The lock protects only this vector, because in the threaded part the sink is called from
    // eight threads.
    set_diag_sink([&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    diag("S3 retry 2/3: boom");
    // A newline is added only when the text lacks one: here the format already ends in one, and
    // the result still has exactly one.
    diagf("Warning: non-UTF8 lock file at {}\n", ".varnholt/locks/x.lock");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[varnholt] S3 retry 2/3: boom\n");
    EXPECT_EQ(lines[1], "[varnholt] Warning: non-UTF8 lock file at .varnholt/locks/x.lock\n");

    // What the bucket or the service put into an argument stays inside its line.
    lines.clear();
    // Line breaks, carriage returns and other control or formatting characters in an argument are
    // written as visible escapes, so a forged prefix stays as text inside the one line.
    diagf("Warning: corrupted lock file at {}",
          ".varnholt/locks/a\n[varnholt] forged\r\x1b[2K\u202e");
    diagf("Skipping backup of {} — download failed: {}", std::string("n\0\x7f\xc2\x85\xff", 6),
          "tab\tend\n\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[varnholt] Warning: corrupted lock file at "
                        ".varnholt/locks/a\\n[varnholt] forged\\r\\u{1b}[2K\\u{202e}\n");
    EXPECT_EQ(lines[1], "[varnholt] Skipping backup of n\\0\\u{7f}\\u{85}\xef\xbf\xbd — download "
                        "failed: tab\\tend\\n\n");

    lines.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                diagf("thread {} line {} {}", t, i, std::string(100, 'x'));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    set_diag_sink({});
    // 8 threads × 200 lines = 1600, and each line must start with the prefix and end with the
    // whole 100-character run, so none was split or interleaved.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines) {
        EXPECT_TRUE(l.starts_with("[varnholt] thread ") &&
                    l.ends_with(std::string(100, 'x') + "\n"))
            << l;
    }
}

class EnvGuard {
  public:
    // Records the variable's current value, if it is set, so that the destructor can put it back
    // or remove it.
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name)) {
            m_old = v;
        }
    }
    ~EnvGuard() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    void set(const char* v) { ::setenv(m_name, v, 1); }
    void unset() { ::unsetenv(m_name); }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Paths, HomeAndXdgDirectories) {
    EnvGuard home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME");
    home.set("/tmp/varnholt-home");
    config.unset();
    data.unset();
    EXPECT_EQ(home_dir(), "/tmp/varnholt-home");
    EXPECT_EQ(varnholt_dir(), "/tmp/varnholt-home/.varnholt");
    EXPECT_EQ(app_config_dir(), "/tmp/varnholt-home/.config/varnholt");
    EXPECT_EQ(app_data_dir(), "/tmp/varnholt-home/.local/share/varnholt");

    config.set("/xdg/config");
    data.set("relative/data"); // not absolute: ignored
    EXPECT_EQ(app_config_dir(), "/xdg/config/varnholt");
    EXPECT_EQ(app_data_dir(), "/tmp/varnholt-home/.local/share/varnholt");

    // An empty HOME falls back to the user database entry's home, when it has one.
    home.set("");
    // Which branch runs depends on the account running the test, so both outcomes are accepted.
    const passwd* pw = ::getpwuid(::getuid());
    if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        EXPECT_EQ(home_dir(), pw->pw_dir);
    } else {
        EXPECT_EQ(home_dir(), std::nullopt);
    }
}

} // namespace
} // namespace varnholt::util
