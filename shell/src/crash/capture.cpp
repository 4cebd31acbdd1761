/*
 * Turns a fatal signal or an uncaught exception into one JSON event file, with all allocation done
 * at installation: the event's leading JSON text, the temporary, final and spool paths, and a
 * warmed-up backtrace. In a crash, write_event appends the time, type, value, mechanism and stack
 * addresses to that prefix through SafeWriter, which writes only with write(2), and then commits
 * the temporary file under its final name. The signal handler restores the handler it replaced and
 * re-raises. The terminate handler chains to the previous one and aborts, and that abort's SIGABRT
 * finds g_writing already set, so one crash yields one event.
 */
#include "crash/capture.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <typeinfo>

#include <fmt/format.h>

#include "util/files.h"
#include "util/json.h"
#include "util/signal_stack.h"
#include "util/utf8.h"

namespace varnholt::shell::crash {
namespace {

// Everything the handlers need, prepared before any crash so that they only copy bytes.
constexpr std::size_t kPathMax = 1024;
// The prefix holds the event's text up to and including "timestamp":, so write_event continues
// right after it with the seconds as that field's value.
constexpr std::size_t kPrefixMax = 1024;
char g_tmp_path[kPathMax];
char g_final_path[kPathMax];
char g_spool_path[kPathMax];
char g_prefix[kPrefixMax];
std::size_t g_prefix_len = 0;
// Set by the first install_crash_capture call and cleared again only when the paths are too long,
// so a second install is refused.
std::atomic<bool> g_installed{false};
std::atomic_flag g_writing = ATOMIC_FLAG_INIT;
std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// g_previous[i] holds the disposition kFatalSignals[i] had before install; on_fatal_signal puts it
// back by matching the same index.
struct sigaction g_previous[5];
std::terminate_handler g_previous_terminate = nullptr;

std::string json_quote(std::string_view text) {
    return util::Json(util::utf8_lossy(text)).dump();
}

// A small async-signal-safe writer: fixed buffer, write(2) when full.
struct SafeWriter {
    explicit SafeWriter(int f) : fd(f) {}
    int fd;
    char buf[512] = {};
    std::size_t len = 0;
    // Turns false at the first write error other than EINTR; later flushes then drop buffered
    // bytes without writing, and write_event checks this flag to throw the file away.
    bool ok = true;
    void flush() {
        std::size_t off = 0;
        while (ok && off < len) {
            ssize_t n = ::write(fd, buf + off, len - off);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ok = false;
                break;
            }
            off += static_cast<std::size_t>(n);
        }
        len = 0;
    }
    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (len == sizeof buf) {
                flush();
            }
            buf[len++] = s[i];
        }
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put_uint(unsigned long long v) {
        // 24 bytes hold the 20 decimal digits of the largest 64-bit value; digits come out lowest
        // first and are emitted in reverse, so 305 fills tmp with 5, 0, 3 and writes "305".
        char tmp[24];
        std::size_t n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) {
            put(&tmp[--n], 1);
        }
    }
    void put_hex(std::uintptr_t v) {
        static const char digits[] = "0123456789abcdef";
        // At most sixteen hex digits are needed for a 64-bit value; no leading zeros are written,
        // so 0x1a2b is written as "0x1a2b".
        char tmp[2 + 2 * sizeof v];
        std::size_t n = 0;
        do {
            tmp[n++] = digits[v & 0xf];
            v >>= 4;
        } while (v != 0);
        put("0x");
        while (n > 0) {
            put(&tmp[--n], 1);
        }
    }
};

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

const char* signal_text(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGFPE:
        return "Floating-point exception";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Aborted";
    default:
        return "Fatal signal";
    }
}

// type and value must already be JSON-safe (no quote, backslash or control character).
void write_event(const char* type, const char* value, const char* mechanism) {
    if (g_writing.test_and_set()) {
        return; // one event per crash: an abort after an uncaught exception is the same crash
    }
    // If opening fails the flag stays set, so the abort that follows an uncaught exception does
    // not try to write again.
    const int fd = util::open_new_file(g_tmp_path, 0600);
    if (fd < 0) {
        return;
    }
    SafeWriter w(fd);
    w.put(g_prefix, g_prefix_len);
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    w.put_uint(static_cast<unsigned long long>(ts.tv_sec));
    w.put(",\"exception\":{\"values\":[{\"type\":\"");
    w.put(type);
    w.put("\",\"value\":\"");
    w.put(value);
    w.put("\",\"mechanism\":{\"type\":\"");
    w.put(mechanism);
    w.put("\",\"handled\":false},\"stacktrace\":{\"frames\":[");
    void* frames[64];
    // At most 64 frames are kept; with n frames the loop writes n objects, the last one
    // (frames[0], the innermost) without a trailing comma, and n of 0 leaves an empty array.
    int n = backtrace(frames, 64);
    // The service wants the outermost caller first.
    for (int i = n - 1; i >= 0; --i) {
        w.put("{\"instruction_addr\":\"");
        w.put_hex(reinterpret_cast<std::uintptr_t>(frames[i]));
        w.put(i == 0 ? "\"}" : "\"},");
    }
    // Closes, in order, the frames array, stacktrace, the exception value, the values array,
    // exception and the top-level object.
    w.put("]}}]}}\n");
    w.flush();
    // A file with a failed write is removed instead of committed, so the sender never finds a
    // truncated .json.
    if (w.ok) {
        util::commit_new_file(fd, g_tmp_path, g_final_path, g_spool_path);
    } else {
        ::close(fd);
        ::unlink(g_tmp_path);
    }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    write_event(signal_name(sig), signal_text(sig), "signalhandler");
    // Restore the handler that was there before us and let the signal take its course.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == sig) {
            sigaction(sig, &g_previous[i], nullptr);
        }
    }
    // SA_NODEFER leaves the signal unblocked inside this handler, so raise delivers it at once to
    // the restored handler; under the default disposition the process ends by this signal.
    raise(sig);
}

void on_terminate() {
    // Not a signal context: the type name may be computed normally. The exception's text is
    // left out on purpose, since parser errors quote their input.
    std::string type = "uncaught exception";
    if (std::type_info* ti = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &status);
        type = status == 0 && demangled ? demangled : ti->name();
        std::free(demangled);
    }
    std::string safe;
    for (char c : type) {
        // Quotes, backslashes and control characters are dropped so the name meets write_event's
        // JSON-safe rule; bytes of 0x80 and above pass through.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
            safe += c;
        }
    }
    write_event(safe.c_str(), "uncaught exception", "terminate");
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    // Reached when there is no previous handler or it returns; the SIGABRT raised here reaches
    // on_fatal_signal, which finds g_writing set, writes nothing and only re-raises.
    std::abort();
}

std::string random_event_id() {
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        // Four 32-bit draws of eight hex digits each give a 32-character id, which also names this
        // run's event file in the spool.
        id += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
    }
    return id;
}

} // namespace

std::expected<void, std::string> install_crash_capture(const std::filesystem::path& spool_dir,
                                                       std::string_view release,
                                                       std::string_view environment) {
    bool expected = false;
    // Only one caller can flip false to true, so a second call is refused even while the first is
    // still preparing.
    if (!g_installed.compare_exchange_strong(expected, true)) {
        return std::unexpected("crash reporting already started");
    }
    const std::string event_id = random_event_id();
    const std::string base = (spool_dir / event_id).string();
    const std::string prefix = fmt::format(
        "{{\"event_id\":\"{}\",\"platform\":\"native\",\"level\":\"fatal\",\"logger\":"
        "\"varnholt\",\"release\":{},\"environment\":{},\"contexts\":{{\"os\":{{\"name\":"
        "\"Linux\"}}}},\"timestamp\":",
        event_id, json_quote(release), json_quote(environment));
    const std::string spool = spool_dir.string();
    // Six bytes cover ".json" plus the terminating NUL, the longer suffix: a base of 1017
    // characters fits, while 1018 makes 1024 and is refused. Clearing the flag lets a later call
    // with a shorter path still install.
    if (base.size() + 6 >= kPathMax || spool.size() >= kPathMax || prefix.size() >= kPrefixMax) {
        g_installed = false;
        return std::unexpected("crash spool path too long");
    }
    std::snprintf(g_tmp_path, kPathMax, "%s.tmp", base.c_str());
    std::snprintf(g_final_path, kPathMax, "%s.json", base.c_str());
    std::snprintf(g_spool_path, kPathMax, "%s", spool.c_str());
    std::memcpy(g_prefix, prefix.data(), prefix.size());
    g_prefix_len = prefix.size();

    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* warm[2];
    backtrace(warm, 2);

    // A stack overflow leaves no stack for the handler: this thread gets one of its own here, and
    // every other thread the program starts gets its own as it starts.
    util::ensure_alt_signal_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK runs the handler on the alternate stack prepared above, and SA_NODEFER lets the
    // handler's own raise get through.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);

    return {};
}

bool is_this_runs_event(const std::filesystem::path& path) {
    // The .tmp and the .json name share the event id as their stem, so either form of this run's
    // entry matches; before install this is always false.
    return g_installed && path.stem().string() == std::filesystem::path(g_tmp_path).stem().string();
}

} // namespace varnholt::shell::crash
