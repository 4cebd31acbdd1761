/*
 * Runs the varnholt-headless tool as a child process, writing to its standard input through one
 * pipe and reading its standard output through another on a reader thread. The reader parses each
 * output line as JSON, keeps every line and indexes replies by their integer "id". It wakes
 * waiters through one condition variable, guarded by the same mutex that lines() and wait_reply()
 * use. finish() closes the input, joins the reader and reaps the child, and the destructor calls
 * it, so a started session waits for its host. run_headless wraps one session around a whole
 * script.
 */
#include "headless.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace varnholt::test {

namespace {

// The tool sits in the build tree's tools/ folder, beside the folder of the moto port file.
std::filesystem::path headless_path() {
    // An empty VARNHOLT_HEADLESS counts as unset.
    if (const char* given = std::getenv("VARNHOLT_HEADLESS"); given && *given)
        return given;
    // Two parent_path steps climb from the port file to the folder above its own: with a port file
    // at build/moto/port the tool is build/tools/varnholt-headless.
    return std::filesystem::path(VARNHOLT_MOTO_PORT_FILE).parent_path().parent_path() / "tools" /
           "varnholt-headless";
}

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    // The name keeps its '=', so "HOME=/tmp/x" gives "HOME=" and does not match an entry such as
    // "HOMEDIR=/a".
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> out;
    // An inherited entry is dropped when any override has the same name; the overrides are then
    // appended in their given order.
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || name_of(*e) == name_of(o);
        if (!replaced)
            out.emplace_back(*e);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// The pointers point into v's strings, so v must outlive the result and stay unchanged; the
// trailing null ends the array as posix_spawn expects.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

HeadlessSession::HeadlessSession(const std::vector<std::string>& env,
                                 const std::vector<std::string>& args) {
    // A host that died must fail the test through its exit status, not kill it through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path program = headless_path();
    if (!std::filesystem::exists(program)) {
        ADD_FAILURE() << program << " is missing: build the varnholt-headless target";
        return;
    }
    int in[2], out[2];
    // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 installs as its
    // standard input and output, which lose the flag when duplicated.
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = merged_environment(env);
    auto argv = c_strings(argv_strings);
    auto envp = c_strings(env_strings);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends; with out[1] still open here, the reader
    // would never see end of file after the host exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return;
    }
    // Only a successful spawn sets m_pid, so started() is false after any early return and
    // finish() then returns -1 without waiting.
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_reader = std::thread([this] { read_output(); });
}

HeadlessSession::~HeadlessSession() {
    finish();
}

void HeadlessSession::read_output() {
    std::string pending;
    char buf[65536];
    // Output arrives in arbitrary chunks; pending holds the bytes after the last newline until the
    // rest of that line comes.
    for (;;) {
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            auto line = util::parse_json_strict(std::string_view(pending).substr(0, end));
            std::lock_guard lock(m_mutex);
            if (!line) {
                ADD_FAILURE() << "not a JSON line: " << pending.substr(0, end);
            } else {
                // A later line with the same id replaces the earlier one in m_replies, while
                // m_lines keeps both.
                if (line->contains("id") && (*line)["id"].is_number_integer())
                    m_replies[(*line)["id"].get<std::int64_t>()] = *line;
                m_lines.push_back(std::move(*line));
            }
            pending.erase(0, end + 1);
            // Each consumed line wakes every waiter, and each one checks again for its own id.
            m_changed.notify_all();
        }
    }
    std::lock_guard lock(m_mutex);
    if (!pending.empty())
        ADD_FAILURE() << "output ends without a line end: " << pending;
    // Set at end of file or on a read error, so wait_reply stops waiting for ids the host will
    // never send.
    m_output_ended = true;
    m_changed.notify_all();
}

void HeadlessSession::send(const std::string& text) {
    std::size_t done = 0;
    // Once finish() has closed the input, m_in is -1 and nothing is written. Because SIGPIPE is
    // ignored, writing to a host that died returns an error here.
    while (m_in >= 0 && done < text.size()) {
        ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "writing to the host failed: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

util::Json HeadlessSession::wait_reply(std::int64_t id) {
    std::unique_lock lock(m_mutex);
    // Returns at once if the reply came before the call; the reply is copied out, so the same id
    // can be fetched again.
    m_changed.wait(lock, [&] { return m_replies.contains(id) || m_output_ended; });
    if (!m_replies.contains(id)) {
        ADD_FAILURE() << "the host ended without replying to request " << id;
        // A null JSON value stands for the missing reply.
        return nullptr;
    }
    return m_replies[id];
}

util::Json HeadlessSession::request(std::int64_t id, const std::string& cmd,
                                    const util::Json& args) {
    send(util::json_compact(util::Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    return wait_reply(id);
}

int HeadlessSession::finish() {
    if (m_pid <= 0)
        return m_exit_status;
    if (m_in >= 0) {
        // Closing the input tells the host to end. The reader is joined before m_out is closed, so
        // it never reads a closed descriptor.
        close(m_in);
        m_in = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    close(m_out);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting m_pid makes later calls, the destructor's included, return the stored status at
    // once.
    m_pid = -1;
    m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_exit_status;
}

std::vector<util::Json> HeadlessSession::lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<util::Json> HeadlessSession::events() {
    std::vector<util::Json> out;
    // lines() returns a copy, so moving out of it leaves the session's own lines intact.
    for (auto& line : lines())
        if (line.contains("event"))
            out.push_back(std::move(line));
    return out;
}

HeadlessRun run_headless(const std::string& script, const std::vector<std::string>& env,
                         const std::vector<std::string>& args) {
    HeadlessSession session(env, args);
    HeadlessRun run;
    if (!session.started())
        return run;
    // The whole script goes in before finish() closes the input, so the host can have all its
    // requests in hand at once; replies are then rebuilt from the parsed lines the same way
    // read_output does it.
    session.send(script);
    run.exit_status = session.finish();
    run.lines = session.lines();
    run.events = session.events();
    for (const auto& line : run.lines)
        if (line.contains("id") && line["id"].is_number_integer())
            run.replies[line["id"].get<std::int64_t>()] = line;
    return run;
}

} // namespace varnholt::test
