/*
 * Resolves the user's home and the program's own folders. home_dir prefers a non-empty HOME and
 * otherwise reads the password entry for the real user id; every other function builds on it and
 * yields nullopt when no home is found. The config and data folders follow the XDG layout,
 * appending "varnholt" either to the absolute environment value or to the home plus a fallback.
 */
#include "util/paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace varnholt::util {
namespace {

std::optional<std::filesystem::path> env_dir(const char* name) {
    const char* v = std::getenv(name);
    // An empty value counts as unset, just as an absent one does.
    if (v == nullptr || *v == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(v);
}

// $VAR when it is an absolute path (relative values are to be ignored), else HOME + fallback.
std::optional<std::filesystem::path> xdg_dir(const char* name, const char* fallback) {
    if (auto d = env_dir(name); d && d->is_absolute()) {
        return *d / "varnholt";
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / fallback / "varnholt";
}

} // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto h = env_dir("HOME")) {
        return h;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it gives no size, so 16384 bytes are used instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small: from 16384 it doubles six times up to 1 MiB, which is
    // tried once; a further ERANGE leaves found null, giving nullopt.
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> varnholt_dir() {
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".varnholt";
}

std::optional<std::filesystem::path> app_config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

} // namespace varnholt::util
