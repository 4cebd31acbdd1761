#pragma once
// The shape of every workspace command: read access to the connection for the whole body, the
// body's AppError turned into its display text, its value into the JSON reply (void: null).
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/state.h"
#include "util/json.h"

namespace varnholt::workflow {

// fn(const app::Connection&) -> std::expected<T, store::AppError>.
template <typename Fn>
std::expected<util::Json, std::string> run_workspace_command(const app::AppState& state, Fn&& fn) {
    return app::with_connection(
        state, [&](const app::Connection& c) -> std::expected<util::Json, std::string> {
            auto result = fn(c);
            if (!result) {
                return std::unexpected(result.error().display());
            }
            if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
                return util::Json(nullptr);
            } else {
                return util::Json(std::move(*result));
            }
        });
}

} // namespace varnholt::workflow
