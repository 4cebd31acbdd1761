#include "upload/manifest_commit.h"

#include <utility>

namespace varnholt::upload {

std::expected<void, store::AppError> commit_manifest_change(
    const app::Connection& connection,
    const std::function<std::expected<Save, store::AppError>(store::Manifest&)>& change) {
    // The transaction saves whenever its change succeeds, and skips the save when the change
    // fails; "nothing to save" therefore travels as a failure that is recognised by this flag,
    // not by its text, and turned back into success here.
    bool nothing_to_save = false;
    auto done = app::with_manifest_transaction(
        connection, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
            auto decided = change(m);
            if (!decided) {
                return std::unexpected(std::move(decided.error()));
            }
            if (*decided == Save::No) {
                nothing_to_save = true;
                return std::unexpected(store::AppError::other({}));
            }
            return {};
        });
    if (!done && nothing_to_save) {
        return {};
    }
    return done;
}

} // namespace varnholt::upload
