#pragma once
// The commit of one check-in's new content as a state machine: where the file's content stands,
// the transitions that each make one kind of request, and the answer the state gives. The
// protocol, request by request, is set out at the head of checkin.h.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "session/state.h"
#include "store/errors.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"

namespace varnholt::workflow {

class SealedFile;

// Where the file's content stands.
enum class ContentState {
    Unstaged,     // nothing of this check-in is in the bucket
    Staged,       // the new content waits under its staging key; the file's blob is untouched
    PreviousKept, // ...and the listed content is copied aside under the kept key (or was none)
    Placing,      // a copy of the staged content into the file's blob was sent: it may have landed
    SaveInDoubt,  // placed, and a save went unanswered that no fence has settled yet
    Committed,    // the new version is listed, its content in place, the staged object gone
    CommittedSourceLeft, // listed and in place, but the staged object could not be deleted: a
                         // copy of it still on its way may land
    RolledBack,          // nothing listed anew; the file's blob holds the listed content
    Unsettled, // nothing listed anew, but the file's blob may hold the new content: the copy back
               // failed, or the staged object could not be deleted and a late copy may land
};

const char* content_state_name(ContentState state);

// One check-in's commit. Not copyable: the transactions' callbacks refer to it.
class CheckinCommit {
  public:
    CheckinCommit(const session::Connection& connection, std::string file_id);
    CheckinCommit(const CheckinCommit&) = delete;
    CheckinCommit& operator=(const CheckinCommit&) = delete;

    ContentState state() const { return m_state; }

    // Unstaged -> Staged: PUT of the sealed content to a fresh staging key, then HEAD for the
    // ETag every copy of it names. A failure deletes what it may have stored and stays Unstaged.
    std::expected<void, store::AppError> stage(SealedFile& file);

    // Staged -> PreviousKept (under the lease): HEAD of the file's blob, then a COPY of it to the
    // kept key on its ETag (nothing to keep where there is no blob). Refused (replaced between the
    // two): an error, nothing of ours in place. Past Staged it sends nothing.
    std::expected<void, store::AppError> keep_previous(const store::LeasedWriter& writer);

    // PreviousKept -> Placing (under the lease): COPY of the staged object into the file's blob,
    // on the staged ETag. Placing is entered before the answer: it may be the answer that is lost.
    // A later run of the change in the same transaction finds it Placing and sends nothing.
    std::expected<void, store::AppError> place(const store::LeasedWriter& writer);

    // After the transaction that saved (or tried to save) the new entry, with its lock held.
    // Saved -> Committed (or CommittedSourceLeft); InDoubt -> SaveInDoubt; anything else ->
    // RolledBack (or Unsettled) through retire_staged and copy_back.
    void settle_save(const store::TransactionOutcome& outcome, const store::LeasedWriter& writer);

    // SaveInDoubt or Unsettled -> Committed, RolledBack or as it was: a transaction of its own
    // (after the commit's lock is gone, within its own bounded wait) that reads what is listed:
    // this check-in's entry (committed), the entry it replaced (copied back), or another one (not
    // ours to restore). In doubt, the version the save was conditioned on is fenced first (the
    // manifest saved unchanged over it); unsettled, the staged object must be gone first. A busy
    // workspace is waited out for at most `wait_left`.
    void settle_later(const store::FileEntry& replaced,
                      const std::function<bool(const store::FileEntry&)>& ours,
                      std::uint32_t& version, std::chrono::milliseconds wait_left);

    // Once the state is final: the staged object goes (where it has not), and the kept blob goes
    // only where the file's blob is known to hold the listed content.
    void clean_up();

    const std::string& staged_key() const { return m_staged; }

  private:
    // DELETE of the staged object, tried again within a bound: true once it is gone.
    bool retire_staged();
    // COPY of the kept blob back into the file's blob, on its ETag (under the lease).
    bool copy_back(const store::LeasedWriter& writer);
    // RolledBack, or Unsettled where the staged object is still there.
    void roll_back(const store::LeasedWriter& writer);

    const session::Connection& m_connection;
    std::string m_file_id;
    std::string m_blob;
    std::string m_staged;
    std::string m_previous;
    std::string m_staged_etag;
    std::optional<std::string> m_previous_etag; // PreviousKept: nullopt when there was no blob
    bool m_staged_gone = false;
    ContentState m_state = ContentState::Unstaged;
};

// The check-in's answer for the state its commit ended in: the committed version, or the text
// the user reads. `refusal` is the commit transaction's own answer where it did not save.
std::expected<std::uint32_t, store::AppError>
checkin_answer(ContentState state, std::uint32_t version,
               const std::optional<store::AppError>& refusal);

} // namespace varnholt::workflow
