#pragma once
// The one shape of a command function, whatever module it lives in: it takes what it reaches
// (the state, the keychain, a service) and its already-read arguments, and answers with the JSON
// reply or one line of text. Workspace commands hold read access to the connection for their
// whole body and turn the body's AppError into its display text.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "session/state.h"
#include "util/json.h"

namespace varnholt::session {

// A command's reply: its JSON result, or one line of text.
using CommandResult = std::expected<util::Json, std::string>;

// A typed outcome as a reply: void becomes null, a value its JSON.
inline CommandResult to_reply(std::expected<void, std::string> r) {
    if (!r)
        return std::unexpected(std::move(r.error()));
    return util::Json(nullptr);
}
template <typename T> CommandResult to_reply(std::expected<T, std::string> r) {
    if (!r)
        return std::unexpected(std::move(r.error()));
    return util::Json(std::move(*r));
}

// fn(const Connection&) -> std::expected<T, store::AppError>.
template <typename Fn> CommandResult run_workspace_command(const AppState& state, Fn&& fn) {
    return with_connection(state, [&](const Connection& c) -> CommandResult {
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

} // namespace varnholt::session
