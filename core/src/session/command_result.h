#pragma once
// The one shape of a command's reply, whatever module the command lives in: its JSON result, or
// one line of text. Commands on the application state as a whole, the keychain or a service
// (setup_bucket, update_config, disconnect, cancel_upload, invite, reveal, consent) answer with
// it themselves. The functions behind workspace commands take the live Connection and return
// std::expected<T, store::AppError>; the command table (commands/) runs each with read access to
// the connection until its reply is built and makes the error its display text, in one place.
#include <expected>
#include <string>
#include <utility>

#include "util/json.h"
#include "util/try.h"

namespace varnholt::session {

// A command's reply: its JSON result, or one line of text.
using CommandResult = std::expected<util::Json, std::string>;

// A typed outcome as a reply: void becomes null, a value its JSON.
inline CommandResult to_reply(std::expected<void, std::string> r) {
    VARNHOLT_TRY(std::move(r));
    return util::Json(nullptr);
}
template <typename T> CommandResult to_reply(std::expected<T, std::string> r) {
    return util::Json(VARNHOLT_TRY(std::move(r)));
}

} // namespace varnholt::session
