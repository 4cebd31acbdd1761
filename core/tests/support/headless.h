#pragma once
// Runs tools/varnholt-headless as a child process: feeds it a script on standard input, collects
// every line of its standard output, waits for it to exit.
#include <map>
#include <string>
#include <vector>

#include "util/json.h"

namespace varnholt::test {

struct HeadlessRun {
    int exit_status = -1; // -1 when it did not exit normally
    std::vector<util::Json>
        lines; // every output line, parsed (a line that is not JSON fails the test)
    std::map<std::int64_t, util::Json> replies; // reply lines by their integer "id"
    std::vector<util::Json> events;             // event lines in output order
};

// `env` entries ("HOME=/tmp/x") replace or add to this process's environment; `args` follow the
// program name. Fails the calling test when the tool has not been built.
HeadlessRun run_headless(const std::string& script, const std::vector<std::string>& env = {},
                         const std::vector<std::string>& args = {});

} // namespace varnholt::test
