/*
 * Keeps crash-report consent in a small text file in the application's configuration folder.
 * telemetry_consent_path finds the file, read_telemetry_consent returns its trimmed text or "" on
 * any problem, and the two commands wrap reading and writing for the page. set_telemetry checks
 * the value, creates the folder chain, then truncates and writes the file with POSIX calls, so an
 * open, write or close error each reaches the reply as text.
 */
#include "session/consent.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "util/paths.h"
#include "util/utf8.h"

namespace varnholt::session {

std::optional<std::filesystem::path> telemetry_consent_path() {
    auto dir = util::app_config_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "telemetry.txt";
}

std::string read_telemetry_consent() {
    auto path = telemetry_consent_path();
    if (!path) {
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return {};
    }
    // Reads the whole file at once; in.bad() catches a read error partway through.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error and invalid UTF-8 both give "", so a damaged file never counts as "on".
    if (in.bad() || !util::validate_utf8(bytes)) {
        return {};
    }
    return std::string(util::trim_unicode(bytes));
}

CommandOutcome get_telemetry() {
    return util::Json(read_telemetry_consent());
}

CommandOutcome set_telemetry(const std::string& value) {
    if (value != "on" && value != "off") {
        return refusal("invalid consent value");
    }
    auto path = telemetry_consent_path();
    if (!path) {
        return refusal("no config dir");
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        return refusal(ec.message());
    }
    // Written in place (not replaced): the file is 2 or 3 bytes and nothing reads it while we
    // write, since both commands run on the main thread.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return refusal(std::strerror(errno));
    }
    ssize_t written = ::write(fd, value.data(), value.size());
    int write_errno = errno;
    // A close failure is reported only when the write itself did not fail, because close may
    // overwrite errno and the saved write errno is then the better reason.
    if (::close(fd) != 0 && written >= 0) {
        return refusal(std::strerror(errno));
    }
    // A partial write, such as 2 of the 3 bytes of "off", is refused instead of being treated as
    // saved.
    if (written != static_cast<ssize_t>(value.size())) {
        return refusal(written < 0 ? std::strerror(write_errno)
                                   : "short write to the consent file");
    }
    return util::Json(nullptr);
}

} // namespace varnholt::session
