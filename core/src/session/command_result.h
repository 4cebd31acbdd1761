#pragma once
// The one shape of a command function, whatever module of the core or platform layer the command
// lives in: it answers its JSON result or a store::AppError. Commands on the application state as
// a whole, the keychain or a service (setup_bucket, update_config, disconnect, cancel_upload,
// invite, reveal, consent) answer with it themselves; the functions behind workspace commands take
// the live Connection, and the command table (commands/) runs each with read access to the
// connection until its result is built. The table makes every command's error its reply text, in
// one place (to_reply).
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "store/errors.h"
#include "util/json.h"

namespace varnholt::session {

// What a command function answers.
using CommandOutcome = std::expected<util::Json, store::AppError>;
// A command's reply as the router carries it to the page: its JSON result, or one line of text.
using CommandResult = std::expected<util::Json, std::string>;

// A command's refusal in a text of its own, carried unchanged to the reply.
inline std::unexpected<store::AppError> refusal(std::string text) {
    return std::unexpected(store::AppError::other(std::move(text)));
}

// A typed outcome as a command's: void becomes null, a value its JSON; a text error is carried
// unchanged (AppError::other).
template <typename T, typename E> CommandOutcome outcome_of(std::expected<T, E> r) {
    if (!r) {
        if constexpr (std::is_same_v<E, std::string>) {
            return refusal(std::move(r.error()));
        } else {
            return std::unexpected(store::AppError(std::move(r.error())));
        }
    }
    if constexpr (std::is_void_v<T>) {
        return util::Json(nullptr);
    } else {
        return util::Json(std::move(*r));
    }
}

// The reply to a command: its JSON, or its error's display text.
inline CommandResult to_reply(CommandOutcome outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error().display());
    }
    return std::move(*outcome);
}

} // namespace varnholt::session
