#include "workflow/lock_holder.h"

#include <fmt/format.h>

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/s3_client.h"

namespace varnholt::workflow {

std::expected<void, store::AppError> refuse_foreign_lock(const session::Connection& connection,
                                                         std::string_view file_id) {
    auto bytes = store::get_object(connection.client(), store::lock_object_key(file_id),
                                   store::kSmallObjectMaxBytes);
    if (!bytes) {
        return {};
    }
    auto lock = store::read_lock_file(*bytes);
    if (!lock || lock->locked_by == connection.display_name() ||
        store::lock_is_expired(*lock, connection.workspace().clock())) {
        return {};
    }
    return std::unexpected(store::AppError::other(fmt::format(
        fmt::runtime(kLockedBySinceText), lock->locked_by, util::format_rfc3339(lock->locked_at))));
}

} // namespace varnholt::workflow
