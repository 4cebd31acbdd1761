#include "util/c_callback.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "util/diag.h"

namespace varnholt::util {

void report_exception(const char* where) noexcept {
    try {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const char* raw = type != nullptr ? type->name() : "an unknown exception";
        int status = 0;
        const std::unique_ptr<char, decltype(&std::free)> readable(
            type != nullptr ? abi::__cxa_demangle(raw, nullptr, nullptr, &status) : nullptr,
            &std::free);
        diagf("{} failed: {}", where, readable ? readable.get() : raw);
    } catch (...) {
        // Nothing is left to report with; the callback still returns its failure value.
    }
}

} // namespace varnholt::util
