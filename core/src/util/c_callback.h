#pragma once
// C libraries (libcurl, expat, GLib and GTK) call back into our code through frames that know
// nothing of C++ exceptions: one escaping through them is undefined behaviour. Every such callback
// runs its body through c_callback, which catches everything, reports it in a diagnostic line,
// keeps it in `keep` (when given) for the code that resumes once the library has returned, and
// gives the library the callback's failure value.
#include <exception>
#include <type_traits>
#include <utility>

namespace varnholt::util {

// Inside a catch: "<where> failed: <exception type>" as a diagnostic line. Only the type is
// named, since the messages of parser errors quote their input. Never throws.
void report_exception(const char* where) noexcept;

template <typename F, typename R = std::invoke_result_t<F>>
R c_callback(const char* where, std::exception_ptr* keep, R on_failure, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        report_exception(where);
        if (keep != nullptr && !*keep) {
            *keep = std::current_exception();
        }
    }
    return on_failure;
}

template <typename F>
void c_callback(const char* where, std::exception_ptr* keep, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        report_exception(where);
        if (keep != nullptr && !*keep) {
            *keep = std::current_exception();
        }
    }
}

} // namespace varnholt::util
