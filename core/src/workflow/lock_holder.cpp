/*
 * Decides from one read of the file's lock object whether the caller may end its edit, then
 * deletes that object only while it carries the ETag read. A refused conditional delete goes back
 * through refuse_foreign_lock, which judges the object afresh.
 */
#include "workflow/lock_holder.h"

#include "store/layout.h"
#include "store/lock_records.h"
#include "store/s3_client.h"
#include "util/try.h"

namespace varnholt::workflow {

std::expected<std::optional<std::string>, store::AppError>
refuse_foreign_lock(const session::Connection& connection, std::string_view file_id,
                    const ForeignLockRefusal& refusal) {
    auto read = store::get_object_tagged(connection.client(), store::lock_object_key(file_id),
                                         store::kSmallObjectMaxBytes);
    if (!read) {
        if (read.error().kind == store::S3Error::Kind::NotFound) {
            return std::nullopt;
        }
        return std::string(); // unknown: deleted plainly, as a lock never read always was
    }
    auto lock = store::read_lock_file(read->body);
    // An unparsable lock, this display name's own lock or one expired by the workspace clock all
    // let the caller go on with the ETag read.
    if (!lock || lock->locked_by == connection.display_name() ||
        store::lock_is_expired(*lock, connection.workspace().clock())) {
        return std::move(read->etag);
    }
    if (refusal) {
        return std::unexpected(refusal(*lock));
    }
    return std::unexpected(
        store::AppError::locked_by_since(lock->locked_by, util::format_rfc3339(lock->locked_at)));
}

std::expected<void, store::AppError> delete_lock_as_read(const session::Connection& connection,
                                                         std::string_view file_id,
                                                         std::optional<std::string> seen,
                                                         const ForeignLockRefusal& refusal) {
    constexpr int kRounds = 3;
    // Each refused delete means the object changed after it was read. For example, two
    // replacements in a row use rounds 1 and 2, and round 3 deletes.
    for (int round = 1; round <= kRounds; ++round) {
        if (!seen) {
            return {};
        }
        auto deleted = VARNHOLT_TRY(store::delete_object_as_read(
            connection.client(), store::lock_object_key(file_id), *seen));
        if (deleted != store::ConditionalAnswer::Refused) {
            return {};
        }
        seen = VARNHOLT_TRY(refuse_foreign_lock(connection, file_id, refusal));
    }
    // The re-read after the third refusal may find no object, and that ends cleanly rather than as
    // the changing-lock error.
    if (!seen) {
        return {};
    }
    return std::unexpected(
        store::AppError(store::S3Error::operation_failed(kLockKeptChangingText)));
}

} // namespace varnholt::workflow
