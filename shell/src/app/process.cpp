/*
 * Finds the running executable's resolved path, ends the process at once, and replaces it with a
 * new program image through execv.
 */
#include "app/process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnholt::shell::app {

std::filesystem::path running_executable() {
    char resolved[PATH_MAX];
    // When realpath fails, the literal "/proc/self/exe" is returned instead.
    if (realpath("/proc/self/exe", resolved) == nullptr) {
        return "/proc/self/exe";
    }
    return resolved;
}

void quit_program() {
    // Flushes all stdio output first, because _Exit skips the flushing that exit would do.
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string restart_program(const std::filesystem::path& executable,
                            const std::vector<std::string>& argv) {
    // The strings are copied because execv wants char* rather than const char*.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) {
        pointers.push_back(a.data());
    }
    // execv needs a null pointer to end the list.
    pointers.push_back(nullptr);
    execv(executable.c_str(), pointers.data());
    // Reached only when execv failed, and errno still holds its reason.
    return std::string("restart failed: ") + std::strerror(errno);
}

} // namespace varnholt::shell::app
