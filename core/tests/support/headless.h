#pragma once
// Drives tools/varnholt-headless as a child process through its standard input and output.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "util/json.h"

namespace varnholt::test {

// One running host. `env` entries ("HOME=/tmp/x") replace or add to this process's environment;
// `args` follow the program name. Fails the calling test when the tool has not been built.
class HeadlessSession {
  public:
    explicit HeadlessSession(const std::vector<std::string>& env = {},
                             const std::vector<std::string>& args = {});
    ~HeadlessSession(); // finish()
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Writes raw text (request lines) to the host's standard input.
    void send(const std::string& text);
    // Waits for the reply line with this integer id.
    util::Json wait_reply(std::int64_t id);
    // Sends {"id":id,"cmd":cmd,"args":args} and waits for its reply.
    util::Json request(std::int64_t id, const std::string& cmd,
                       const util::Json& args = util::Json::object());
    // Ends the input, reads the rest and waits for the host to exit. The exit status, or -1 when
    // it did not exit normally. Only the first call waits.
    int finish();

    // Every output line so far, parsed (a line that is not JSON fails the test), and the events.
    std::vector<util::Json> lines();
    std::vector<util::Json> events();

  private:
    void read_output();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_exit_status = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_output_ended = false;
    std::vector<util::Json> m_lines;
    std::map<std::int64_t, util::Json> m_replies;
};

struct HeadlessRun {
    int exit_status = -1;
    std::vector<util::Json> lines;              // every output line, parsed
    std::map<std::int64_t, util::Json> replies; // reply lines by their integer "id"
    std::vector<util::Json> events;             // event lines in output order
};

// Feeds the whole script at once (its requests run concurrently), then waits for the exit.
HeadlessRun run_headless(const std::string& script, const std::vector<std::string>& env = {},
                         const std::vector<std::string>& args = {});

} // namespace varnholt::test
