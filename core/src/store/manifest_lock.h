#pragma once
// The bucket-wide manifest lock (.varnholt/manifest.lock, plain JSON) that admits one manifest
// writer at a time across all clients, and the manifest transaction built on it.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "store/errors.h"
#include "store/manifest.h"
#include "store/s3_types.h"
#include "util/time.h"
#include "util/try.h"

namespace varnholt::store {

inline constexpr const char* kManifestLockHeldText =
    "Another user is updating the workspace. Please try again in a moment.";
inline constexpr const char* kManifestLockGrabbedText =
    "Another user grabbed the workspace at the same moment. Please try again.";
inline constexpr const char* kManifestLockVanishedText =
    "manifest lock vanished after write — retrying";

// A fresh random UUID version 4, 36 lowercase characters.
std::string new_lock_token();
// Compact JSON {"locked_at":…,"locked_by":…,"token":…}; locked_at ends in "+00:00".
std::string manifest_lock_body(util::UtcTime locked_at, const std::string& locked_by,
                               const std::string& token);

// Takes the bucket lock for this client and returns its token. Every refusal is AppError Other
// with kManifestLockHeldText, kManifestLockGrabbedText or a read-back text; a failed takeover
// write, and a lock whose existence or body could not be read, is AppError S3: nothing is taken
// over on a read that failed. A stale lock is taken over only while it is the one judged (If-Match
// its ETag; plainly where the store does not implement the condition), so two clients that judged
// it at once cannot both hold the lock. A lock that vanished while being judged, or is absent
// after a failed create-only write, is contended for again create-only (at most 3 rounds, then
// kManifestLockHeldText or the create's storage error), never overwritten. A failed acquisition
// deletes nothing. Its reads end within one attempt time-out of timing.acquire_limit.
std::expected<std::string, AppError> acquire_manifest_lock(const WorkspaceHandle& ws);
// Deletes the lock only while it still carries this token, within one attempt time-out (a lock
// left behind goes stale). Never fails, reports nothing.
void release_manifest_lock(const WorkspaceHandle& ws, const std::string& token);

enum class ExistingLock { Held, Free, Missing };
struct JudgedLock {
    ExistingLock state = ExistingLock::Missing;
    std::string etag;   // the ETag of the lock judged ("" when the store sent none)
    std::string holder; // Held: its locked_by ("" when it names none)
};
// Held when the stored locked_at is at most 30 s before ws.clock() (or in the future); a lock
// whose body is unreadable is Free; Missing when the read finds no object. A read that fails
// otherwise is its storage error: a lock nobody could read may be a live one.
std::expected<JudgedLock, S3Error> check_existing_manifest_lock(const WorkspaceHandle& ws);
// Reads the lock back after a takeover (up to 3 reads, 100 ms apart). Errors: AppError Other
// with kManifestLockGrabbedText, "manifest lock body malformed: {}",
// "manifest lock read transient error: {}" or kManifestLockVanishedText.
std::expected<void, AppError> verify_manifest_lock(const WorkspaceHandle& ws,
                                                   const std::string& token);

// What a change found: a manifest to save, or nothing to record (the stored one stays as it is).
enum class ManifestChange { Save, NothingToSave };

// What a transaction does when the workspace is busy: refuse at once, or wait it out within
// the handle's timing.busy_wait and refuse only once that is spent.
enum class BusyWorkspace { Refuse, Wait };

// The lease a held manifest lock gives its holder. Other clients take the lock over once it is
// 30 s old, so every write made under it (the save and every write beside the manifest) is sent
// only while timing.save_margin since the lock was written has not passed. Neither copyable nor
// movable: its gate refers to it.
class ManifestLease {
  public:
    ManifestLease(std::chrono::steady_clock::time_point stamped, std::chrono::milliseconds margin);
    ManifestLease(const ManifestLease&) = delete;
    ManifestLease& operator=(const ManifestLease&) = delete;

    bool has_time() const;
    // Open while the lease has time left. A request it held back is remembered (ran_out).
    const SendGate& gate() const { return m_gate; }
    bool ran_out() const { return m_ran_out; }

  private:
    std::chrono::steady_clock::time_point m_stamped;
    std::chrono::milliseconds m_margin;
    mutable std::atomic<bool> m_ran_out{false};
    SendGate m_gate;
};

// The only way to write while the manifest lock is held: every request it sends goes through the
// lease's gate, so a write that would land after another client may have taken the lock over is
// never sent. A change and its settle step get one; nothing else under the lock writes.
class LeasedWriter {
  public:
    LeasedWriter(const WorkspaceHandle& ws, const ManifestLease& lease)
        : m_ws(ws), m_lease(lease) {}
    LeasedWriter(const LeasedWriter&) = delete;
    LeasedWriter& operator=(const LeasedWriter&) = delete;

    const S3Client& client() const { return m_ws.client; }
    bool has_time() const { return m_lease.has_time(); }
    // A request was held back because the lease had run out.
    bool ran_out() const { return m_lease.ran_out(); }

    // The store's operations (see s3_client.h), each attempt gated by the lease; a gate the
    // arguments bring is replaced.
    std::expected<PutResult, S3Error> put(PutArgs args) const;
    std::expected<CopyResult, S3Error> copy(CopyArgs args) const;
    std::expected<DeleteResult, S3Error> remove(DeleteArgs args) const;
    // save_manifest_over under the lease.
    std::expected<SaveOutcome, AppError>
    save_manifest(const Manifest& manifest, const std::optional<std::string>& etag) const;
    // Run before every save of a transaction: the key data the saved manifest is sealed under
    // must still be in the bucket, or put back (keep_key_data), under the lease.
    std::expected<void, AppError> keep_key_data() const;

  private:
    const WorkspaceHandle& m_ws;
    const ManifestLease& m_lease;
};

// How a manifest transaction ended, as far as what others read goes.
struct TransactionOutcome {
    enum class Kind {
        Saved,    // the change is stored, or it found nothing to save
        NotSaved, // the change refused (`error`): nothing of it is stored
        InDoubt,  // a save went unanswered and could not be fenced off: it may still land
        Busy,     // another member holds the workspace (`holder` as seen, "" when not read)
        Failed,   // the store kept failing (`error`, its storage text): nothing of it is stored
    };
    Kind kind = Kind::Saved;
    std::optional<AppError> error; // every kind but Saved: what to answer
    std::string holder;
    bool nothing_sent = false; // Failed: no write of the change went out (a later lock may try)

    bool saved() const { return kind == Kind::Saved; }
    // Saved: success; otherwise `error`.
    std::expected<void, AppError> result() const;
};

// Told, with the manifest lock still held, how a transaction that ran its change ended; it writes
// only through the writer.
using SettleFn = std::function<void(const TransactionOutcome&, const LeasedWriter&)>;

using ChangeFn = std::function<std::expected<ManifestChange, AppError>(Manifest&)>;
// A change that writes beside the manifest too, through the writer.
using LeasedChangeFn =
    std::function<std::expected<ManifestChange, AppError>(Manifest&, const LeasedWriter&)>;

// One manifest change: commit mutex, bucket lock, fetch, change, save, release. The change gets
// the fetched copy; an error from it (NotSaved), or NothingToSave (Saved), means "do not save".
// The save is conditional on the fetched version: when another client's save came in between, the
// manifest is fetched again and the change made again on it (it must expect to run more than
// once, and to find its own change there already when a save whose answer was lost landed before
// another client's), up to 3 saves, then Busy. A save of which some attempt went unanswered is
// fenced before anything is decided, whatever its later attempts answered: the version it was
// conditioned on is retired by saving the manifest as then fetched over it, so that no attempt of
// it can land later; the transaction then goes on as after another client's save. Where no fence
// can be made (the store keeps failing, or the lease runs out first) the outcome is InDoubt. No
// write under the lock is sent once timing.save_margin has passed since the lock was written, and
// every request under it, reads included, ends within one attempt time-out of that or of the
// wait's end, whichever comes first (RequestDeadline): a read cut off there is a time-out, never
// an answer, and a save cut off there is in doubt.
// `settle`, when given, runs after every acquisition that succeeded, before the release. The
// bucket lock is released whatever fetching, changing or saving gave (also when the change
// throws); a refused acquisition runs no release. With BusyWorkspace::Wait a Busy outcome, or a
// Failed one with nothing of the change sent (the acquisition failed, the lease ran out), is
// waited out within timing.busy_wait, counted in wall time with the attempts (not with their
// turns behind the connection's own commits).
TransactionOutcome run_manifest_transaction(const WorkspaceHandle& ws, const ChangeFn& change,
                                            BusyWorkspace busy = BusyWorkspace::Refuse,
                                            const SettleFn& settle = {});
TransactionOutcome run_manifest_transaction(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                                            BusyWorkspace busy = BusyWorkspace::Refuse,
                                            const SettleFn& settle = {});

// A change that always saves when it succeeds, with a value out of it:
// fn(Manifest&) -> std::expected<T, AppError>, T void or a value.
template <typename Fn>
auto with_manifest_transaction(const WorkspaceHandle& ws, Fn&& fn,
                               BusyWorkspace busy = BusyWorkspace::Refuse)
    -> std::invoke_result_t<Fn&, Manifest&> {
    using Result = std::invoke_result_t<Fn&, Manifest&>;
    using T = typename Result::value_type;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> out{};
    auto done = run_manifest_transaction(
                    ws, ChangeFn([&](Manifest& m) -> std::expected<ManifestChange, AppError> {
                        if constexpr (std::is_void_v<T>) {
                            VARNHOLT_TRY(fn(m));
                        } else {
                            out.emplace(VARNHOLT_TRY(fn(m)));
                        }
                        return ManifestChange::Save;
                    }),
                    busy)
                    .result();
    if constexpr (std::is_void_v<T>) {
        return done;
    } else {
        if (!done) {
            return std::unexpected(std::move(done.error()));
        }
        return std::move(*out);
    }
}

} // namespace varnholt::store
