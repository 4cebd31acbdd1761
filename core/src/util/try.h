#pragma once
// VARNHOLT_TRY(expr): expr yields a std::expected; on failure the enclosing function (or lambda)
// returns its error at once, converted to the function's own error type; on success the
// expression has the value (nothing for std::expected<void, E>). It is a GNU statement
// expression: usable in initialisers and expression statements, not in constructor
// initialiser lists or default arguments.
#include <expected>
#include <utility>

namespace varnholt::util::detail {

template <typename T, typename E> T take_value(std::expected<T, E>& r) {
    return std::move(*r);
}
template <typename E> void take_value(std::expected<void, E>&) {}

} // namespace varnholt::util::detail

#define VARNHOLT_TRY(...)                                                                          \
    __extension__({                                                                                \
        auto varnholt_try_result_ = (__VA_ARGS__);                                                 \
        if (!varnholt_try_result_)                                                                 \
            return std::unexpected(std::move(varnholt_try_result_.error()));                       \
        ::varnholt::util::detail::take_value(varnholt_try_result_);                                \
    })
