#include "workflow/checkin_protocol.h"

#include <fmt/format.h>

#include "runtime/retry.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "util/diag.h"
#include "util/hex.h"
#include "util/try.h"
#include "workflow/checkin.h"
#include "workflow/sealed_file.h"

namespace varnholt::workflow {

using store::AppError;
using store::ConditionalAnswer;
using Kind = store::TransactionOutcome::Kind;

namespace {

// Deletes of the staged object tried before the state is left unsettled, and copies back tried
// before the blob is left as it may be.
constexpr int kStagedDeleteTries = 3;
constexpr int kCopyBackTries = 3;

AppError storage_error(std::string text) {
    return AppError(store::S3Error::operation_failed(std::move(text)));
}

} // namespace

const char* content_state_name(ContentState state) {
    switch (state) {
    case ContentState::Unstaged:
        return "unstaged";
    case ContentState::Staged:
        return "staged";
    case ContentState::PreviousKept:
        return "previous kept";
    case ContentState::Placing:
        return "placing";
    case ContentState::SaveInDoubt:
        return "save in doubt";
    case ContentState::Committed:
        return "committed";
    case ContentState::CommittedSourceLeft:
        return "committed, staged object left";
    case ContentState::RolledBack:
        return "rolled back";
    case ContentState::Unsettled:
        return "unsettled";
    }
    return "?";
}

CheckinCommit::CheckinCommit(const session::Connection& connection, std::string file_id)
    : m_connection(connection), m_file_id(std::move(file_id)),
      m_blob(store::blob_object_key(m_file_id)),
      m_staged(store::staging_object_key(m_file_id, util::random_hex(8))),
      m_previous(store::kept_blob_key(m_staged)) {}

std::expected<void, AppError> CheckinCommit::stage(SealedFile& file) {
    const store::S3Client& client = m_connection.client();
    const auto withdraw = [&] { (void)store::delete_object(client, m_staged); };
    if (auto stored = file.store(client, m_staged); !stored) {
        withdraw();
        return std::unexpected(app_error(std::move(stored.error())));
    }
    auto etag = store::head_object_etag(client, m_staged);
    if (!etag || !*etag || (*etag)->empty()) {
        withdraw();
        if (!etag) {
            return std::unexpected(AppError(std::move(etag.error())));
        }
        return std::unexpected(
            storage_error(fmt::format("the staged blob {} carries no ETag", m_staged)));
    }
    m_staged_etag = std::move(**etag);
    m_state = ContentState::Staged;
    return {};
}

std::expected<void, AppError> CheckinCommit::keep_previous(const store::LeasedWriter& writer) {
    if (m_state != ContentState::Staged) {
        return {}; // kept by an earlier run of the change
    }
    auto listed = VARNHOLT_TRY(store::head_object_etag(writer.client(), m_blob));
    if (listed) {
        auto kept =
            VARNHOLT_TRY(writer.copy({m_blob, m_previous, store::Precondition::matches(*listed)}));
        if (kept.answer != ConditionalAnswer::Done) {
            // Replaced between the look and the copy: nothing of ours is in place yet.
            return std::unexpected(storage_error(
                fmt::format("the file's blob {} changed while it was kept aside", m_blob)));
        }
        m_previous_etag = kept.etag.empty() ? *listed : std::move(kept.etag);
    }
    m_state = ContentState::PreviousKept;
    return {};
}

std::expected<void, AppError> CheckinCommit::place(const store::LeasedWriter& writer) {
    if (m_state == ContentState::Placing) {
        return {}; // placed by an earlier run of the change in this transaction
    }
    if (m_state != ContentState::PreviousKept) {
        return std::unexpected(
            storage_error(fmt::format("the staged blob {} is no longer there", m_staged)));
    }
    m_state = ContentState::Placing; // also when the copy fails: its answer may be what was lost
    auto placed =
        VARNHOLT_TRY(writer.copy({m_staged, m_blob, store::Precondition::matches(m_staged_etag)}));
    if (placed.answer != ConditionalAnswer::Done) {
        return std::unexpected(storage_error(fmt::format("the staged blob {} is gone", m_staged)));
    }
    return {};
}

bool CheckinCommit::retire_staged() {
    if (m_staged_gone) {
        return true;
    }
    const store::S3Timing& timing = m_connection.client().settings().timing;
    const runtime::Backoff backoff{timing.program_backoff_base};
    for (int attempt = 1; attempt <= kStagedDeleteTries; ++attempt) {
        auto gone = store::delete_object(m_connection.client(), m_staged);
        if (gone) {
            m_staged_gone = true;
            return true;
        }
        util::diagf("Staged blob {} not deleted: {}", m_staged, gone.error().display());
        if (attempt < kStagedDeleteTries) {
            runtime::pause_for(timing.sleep, backoff.after(static_cast<std::uint32_t>(attempt)));
        }
    }
    return false;
}

bool CheckinCommit::copy_back(const store::LeasedWriter& writer) {
    if (!m_previous_etag) {
        return true; // the file had no blob before, and a reader finds none listed
    }
    for (int attempt = 1; attempt <= kCopyBackTries && writer.has_time(); ++attempt) {
        auto copied =
            writer.copy({m_previous, m_blob, store::Precondition::matches(*m_previous_etag)});
        if (copied && copied->answer == ConditionalAnswer::Done) {
            return true;
        }
        if (copied) {
            return false; // the kept blob changed or went: nothing of it to copy
        }
    }
    return false;
}

void CheckinCommit::roll_back(const store::LeasedWriter& writer) {
    // The staged object goes first, so that a copy into place still on its way finds no source
    // once the listed content is back. Where the store would not delete it, the copy back is made
    // all the same (readers get the listed content now), and the state stays unsettled: the lock
    // and the kept blob stay until a later check-in, or collection, finds the source gone.
    const bool source_gone = retire_staged();
    const bool back = copy_back(writer);
    m_state = source_gone && back ? ContentState::RolledBack : ContentState::Unsettled;
}

void CheckinCommit::settle_save(const store::TransactionOutcome& outcome,
                                const store::LeasedWriter& writer) {
    if (m_state != ContentState::Placing) {
        return; // nothing of ours reached the file's blob
    }
    switch (outcome.kind) {
    case Kind::Saved:
        m_state = retire_staged() ? ContentState::Committed : ContentState::CommittedSourceLeft;
        return;
    case Kind::InDoubt:
        // Nothing is copied back while the save may land: the new content stays in place and the
        // previous one kept, so that whichever entry ends up listed, a reader finds its content.
        (void)retire_staged();
        m_state = ContentState::SaveInDoubt;
        return;
    case Kind::NotSaved:
    case Kind::Busy:
    case Kind::Failed:
        roll_back(writer);
        return;
    }
}

void CheckinCommit::settle_later(const store::FileEntry& replaced,
                                 const std::function<bool(const store::FileEntry&)>& ours,
                                 std::uint32_t& version, std::chrono::milliseconds wait_left) {
    // Past the commit's wait the check-in answers as it stands: the next one settles it.
    if ((m_state != ContentState::SaveInDoubt && m_state != ContentState::Unsettled) ||
        wait_left <= std::chrono::milliseconds(0)) {
        return;
    }
    // A copy into place may still land while the staged object is there: nothing is settled
    // until it has gone.
    if (m_state == ContentState::Unsettled && !retire_staged()) {
        return;
    }
    const bool fence = m_state == ContentState::SaveInDoubt;
    enum class Listed { Ours, Replaced, Other };
    Listed listed = Listed::Other;
    // What is left of the commit's own wait: the check-in answers within one bound.
    store::WorkspaceHandle ws = m_connection.workspace();
    ws.timing.busy_wait.budget = wait_left;
    const auto outcome = store::run_manifest_transaction(
        ws,
        [&](store::Manifest& manifest,
            const store::LeasedWriter&) -> std::expected<store::ManifestChange, AppError> {
            auto it = manifest.files.find(m_file_id);
            if (it != manifest.files.end() && ours(it->second)) {
                listed = Listed::Ours;
                version = it->second.version;
                return store::ManifestChange::NothingToSave;
            }
            if (it == manifest.files.end() ||
                it->second.checksum_sha256 != replaced.checksum_sha256 ||
                it->second.version != replaced.version) {
                listed = Listed::Other; // listed anew meanwhile: not this blob's to restore
                return store::ManifestChange::NothingToSave;
            }
            // Saved unchanged over the version the doubtful save was conditioned on: once this
            // lands, that save can never land. A 412 to it means that save landed first, and the
            // next run of this change reads it.
            listed = Listed::Replaced;
            return fence ? store::ManifestChange::Save : store::ManifestChange::NothingToSave;
        },
        store::BusyWorkspace::Wait,
        [&](const store::TransactionOutcome& fenced, const store::LeasedWriter& writer) {
            if (!fenced.saved()) {
                return; // still as it was
            }
            switch (listed) {
            case Listed::Ours:
                m_state =
                    m_staged_gone ? ContentState::Committed : ContentState::CommittedSourceLeft;
                return;
            case Listed::Replaced:
                roll_back(writer);
                return;
            case Listed::Other:
                m_state = m_staged_gone ? ContentState::RolledBack : ContentState::Unsettled;
                return;
            }
        });
    if (!outcome.saved()) {
        util::diagf("Check-in of {} still {}: {}", m_file_id, content_state_name(m_state),
                    outcome.result().error().display());
    }
}

void CheckinCommit::clean_up() {
    if (m_state == ContentState::Unstaged) {
        return;
    }
    (void)retire_staged();
    const bool blob_settled =
        m_state == ContentState::Committed || m_state == ContentState::RolledBack ||
        m_state == ContentState::Staged || m_state == ContentState::PreviousKept;
    if (m_previous_etag && blob_settled && m_staged_gone) {
        (void)store::delete_object(m_connection.client(), m_previous);
    }
}

std::expected<std::uint32_t, AppError> checkin_answer(ContentState state, std::uint32_t version,
                                                      const std::optional<AppError>& refusal) {
    switch (state) {
    case ContentState::Committed:
        return version;
    case ContentState::CommittedSourceLeft:
        return std::unexpected(
            AppError::other(fmt::format(fmt::runtime(kCheckedInCopyPendingText), version)));
    case ContentState::SaveInDoubt:
        return std::unexpected(AppError::other(kCheckinOutcomeUnknownText));
    case ContentState::Unstaged:
    case ContentState::Staged:
    case ContentState::PreviousKept:
    case ContentState::Placing:
    case ContentState::RolledBack:
    case ContentState::Unsettled:
        break;
    }
    if (refusal) {
        return std::unexpected(*refusal);
    }
    return std::unexpected(AppError::other(store::kManifestLockHeldText));
}

} // namespace varnholt::workflow
