#include "headless.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace varnholt::test {

namespace {

// The tool sits in the build tree's tools/ folder, beside the folder of the moto port file.
std::filesystem::path headless_path() {
    if (const char* override_path = std::getenv("VARNHOLT_HEADLESS");
        override_path && *override_path)
        return override_path;
    return std::filesystem::path(VARNHOLT_MOTO_PORT_FILE).parent_path().parent_path() / "tools" /
           "varnholt-headless";
}

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        bool replaced = false;
        for (const auto& o : overrides)
            if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1))
                replaced = true;
        if (!replaced)
            out.emplace_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

HeadlessRun run_headless(const std::string& script, const std::vector<std::string>& env,
                         const std::vector<std::string>& args) {
    HeadlessRun run;
    const std::filesystem::path program = headless_path();
    if (!std::filesystem::exists(program)) {
        ADD_FAILURE() << program << " is missing: build the varnholt-headless target";
        return run;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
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
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return run;
    }

    // Written from a thread of its own, so that neither side can fill a pipe and wait forever.
    std::thread writer([fd = in[1], &script] {
        std::size_t done = 0;
        while (done < script.size()) {
            ssize_t n = write(fd, script.data() + done, script.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    std::string output;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    writer.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output ends without a line end: " << output.substr(start);
            break;
        }
        auto line = util::parse_json_strict(std::string_view(output).substr(start, end - start));
        if (!line) {
            ADD_FAILURE() << "not a JSON line: " << output.substr(start, end - start);
        } else {
            if (line->contains("event"))
                run.events.push_back(*line);
            else if (line->contains("id") && (*line)["id"].is_number_integer())
                run.replies[(*line)["id"].get<std::int64_t>()] = *line;
            run.lines.push_back(std::move(*line));
        }
        start = end + 1;
    }
    return run;
}

} // namespace varnholt::test
