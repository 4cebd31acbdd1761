/*
 * Classifies one read of a file's lock object into a LockState and runs the checks that commands
 * ending an edit apply before and during its deletion. read_lock_object is the single reader.
 * refusal_for maps a state to either going on or an error. refuse_foreign_lock and
 * delete_lock_as_read both pass every read through refusal_for, so a failed read or another
 * member's live lock stops either one.
 */
#include "workflow/lock_object.h"

#include "store/layout.h"
#include "store/s3_client.h"
#include "util/try.h"
#include "util/utf8.h"

namespace varnholt::workflow {

namespace {

// What the read lock object means for a command that ends an edit: go on, or the refusal.
std::expected<void, store::AppError> refusal_for(const LockObject& read,
                                                 const ForeignLockRefusal& refusal) {
    // A failed read is never taken for absence: the storage error stored by read_lock_object goes
    // back to the caller.
    if (read.state == LockState::ReadFailed) {
        return std::unexpected(*read.error);
    }
    if (read.state != LockState::Foreign) {
        return {};
    }
    if (refusal) {
        return std::unexpected(refusal(*read.lock));
    }
    return std::unexpected(store::AppError::locked_by_since(
        read.lock->locked_by, util::format_rfc3339(read.lock->locked_at)));
}

} // namespace

LockObject read_lock_object(const session::Connection& connection, std::string_view file_id,
                            std::uint32_t max_attempts) {
    auto read = store::get_object_tagged(connection.client(), store::lock_object_key(file_id),
                                         store::kSmallObjectMaxBytes, max_attempts);
    if (!read) {
        if (read.error().kind == store::S3Error::Kind::NotFound) {
            return {};
        }
        return {LockState::ReadFailed, {}, {}, std::nullopt, store::AppError(read.error())};
    }
    // Starts as Unreadable with the ETag and body kept, so either parse failure below returns that
    // state with only the error filled in.
    LockObject out{LockState::Unreadable, std::move(read->etag), std::move(read->body),
                   std::nullopt, std::nullopt};
    if (auto utf8 = util::validate_utf8(out.body); !utf8) {
        out.error = store::AppError::other(store::LockError{utf8.error().message()}.display());
        return out;
    }
    auto lock = store::read_lock_file(out.body);
    if (!lock) {
        out.error = store::AppError::other(lock.error().display());
        return out;
    }
    // Expiry is checked before ownership, so the member's own expired lock is Expired, not Own.
    if (store::lock_is_expired(*lock, connection.workspace().clock())) {
        out.state = LockState::Expired;
    } else if (lock->locked_by == connection.display_name()) {
        out.state = LockState::Own;
    } else {
        out.state = LockState::Foreign;
    }
    out.lock = std::move(*lock);
    return out;
}

std::expected<LockObject, store::AppError>
refuse_foreign_lock(const session::Connection& connection, std::string_view file_id,
                    const ForeignLockRefusal& refusal) {
    LockObject read = read_lock_object(connection, file_id);
    VARNHOLT_TRY(refusal_for(read, refusal));
    return read;
}

std::expected<void, store::AppError> delete_lock_as_read(const session::Connection& connection,
                                                         std::string_view file_id, LockObject seen,
                                                         const ForeignLockRefusal& refusal) {
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        // Checked at the top of each round, so a re-read that now finds another member's live
        // lock, or a failed re-read, stops the loop with that error instead of deleting.
        VARNHOLT_TRY(refusal_for(seen, refusal));
        if (seen.state == LockState::Absent) {
            return {};
        }
        auto deleted = VARNHOLT_TRY(store::delete_object_as_read(
            connection.client(), store::lock_object_key(file_id), seen.etag));
        if (deleted != store::ConditionalAnswer::Refused) {
            return {};
        }
        seen = read_lock_object(connection, file_id);
    }
    // The read after the third refused delete is judged as well. Only if an object still remains
    // does the changing-lock error follow.
    VARNHOLT_TRY(refusal_for(seen, refusal));
    if (seen.state == LockState::Absent) {
        return {};
    }
    return std::unexpected(
        store::AppError(store::S3Error::operation_failed(kLockKeptChangingText)));
}

} // namespace varnholt::workflow
