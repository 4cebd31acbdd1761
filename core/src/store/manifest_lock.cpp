#include "store/manifest_lock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

#include "runtime/retry.h"
#include "store/lock_records.h"
#include "util/json.h"
#include "util/try.h"

namespace varnholt::store {
namespace {

using util::Json;

constexpr std::int64_t kStaleAfterNanos =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kManifestLockStaleAfter).count();
constexpr int kReadBackReads = 3;
constexpr int kCreateRounds = 3;
// Saves overtaken by another client's save before this one gives up as busy.
constexpr int kSaveRounds = 3;
constexpr std::chrono::milliseconds kReadBackPause{100};

// The lock object as JSON. A repeated member is not an error here: the later one counts.
std::expected<Json, std::string> read_lock_json(const Bytes& bytes) {
    static const std::array<util::JsonPath, 1> kRoot = {util::JsonPath{}};
    return util::parse_json_strict(bytes, kRoot, kLockRecordMaxMembers);
}

bool carries_token(const Json& lock, const std::string& token) {
    if (!lock.is_object()) {
        return false;
    }
    auto it = lock.find("token");
    return it != lock.end() && it->is_string() && it->get_ref<const std::string&>() == token;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Every attempt to write the lock is stamped with the time of that attempt: a body stamped
// before a slow first attempt would already look stale to every other client once it lands.
// `stamped` gets the monotonic time of the last stamp, from which the lease is measured.
std::expected<ConditionalAnswer, S3Error>
write_lock(const WorkspaceHandle& ws, const std::string& token, const Precondition& condition,
           Fallback fallback, SteadyTime& stamped, const SendGate& in_time) {
    Bytes body;
    PutArgs args;
    args.key = kManifestLockKey;
    args.body_for_attempt = [&]() -> const Bytes& {
        stamped = std::chrono::steady_clock::now();
        body = manifest_lock_body(ws.clock(), ws.display_name, token);
        return body;
    };
    args.condition = condition;
    args.fallback = fallback;
    args.gate = &in_time;
    auto put = VARNHOLT_TRY(put_object(ws.client, args));
    return put.answer;
}

struct HeldLock {
    std::string token;
    SteadyTime stamped;
};

// One attempt's time: what a request sent just before a limit may still take.
std::chrono::milliseconds attempt_time(const WorkspaceHandle& ws) {
    return ws.client.settings().timing.attempt_timeout;
}

} // namespace

std::string new_lock_token() {
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC variant
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

std::string manifest_lock_body(util::UtcTime locked_at, const std::string& locked_by,
                               const std::string& token) {
    Json j = Json::object();
    j["locked_at"] = util::format_rfc3339(locked_at, util::TimeSuffix::PlusZero);
    j["locked_by"] = locked_by;
    j["token"] = token;
    return util::json_compact(j);
}

std::expected<JudgedLock, S3Error> check_existing_manifest_lock(const WorkspaceHandle& ws) {
    auto read = get_object_tagged(ws.client, kManifestLockKey, kSmallObjectMaxBytes, 3);
    if (!read) {
        if (read.error().kind == S3Error::Kind::NotFound) {
            return JudgedLock{ExistingLock::Missing, {}, {}};
        }
        if (!read.error().oversized) {
            return std::unexpected(std::move(read.error()));
        }
        // Padded past any lock's size: unreadable, taken over only while it is that object.
        auto etag = VARNHOLT_TRY(head_object_etag(ws.client, kManifestLockKey));
        if (!etag) {
            return JudgedLock{ExistingLock::Missing, {}, {}};
        }
        return JudgedLock{ExistingLock::Free, std::move(*etag), {}};
    }
    JudgedLock judged{ExistingLock::Free, std::move(read->etag), {}};
    auto lock = read_lock_json(read->body);
    if (!lock || !lock->is_object()) {
        return judged;
    }
    auto at = lock->find("locked_at");
    if (at == lock->end() || !at->is_string()) {
        return judged;
    }
    auto locked_at = util::parse_rfc3339(at->get_ref<const std::string&>());
    if (!locked_at) {
        return judged;
    }
    // A time in the future gives a negative age and counts as held.
    if (util::diff_nanos(ws.clock(), *locked_at) <= kStaleAfterNanos) {
        judged.state = ExistingLock::Held;
        if (auto by = lock->find("locked_by"); by != lock->end() && by->is_string()) {
            judged.holder = by->get_ref<const std::string&>();
        }
    }
    return judged;
}

std::expected<void, AppError> verify_manifest_lock(const WorkspaceHandle& ws,
                                                   const std::string& token) {
    std::string last_failure;
    for (int read = 1; read <= kReadBackReads; ++read) {
        auto bytes = get_object(ws.client, kManifestLockKey, kSmallObjectMaxBytes, 3);
        if (bytes) {
            auto lock = read_lock_json(*bytes);
            if (!lock) {
                return std::unexpected(
                    AppError::other(fmt::format("manifest lock body malformed: {}", lock.error())));
            }
            if (carries_token(*lock, token)) {
                return {};
            }
            return std::unexpected(AppError::other(kManifestLockGrabbedText));
        }
        if (bytes.error().kind == S3Error::Kind::NotFound) {
            last_failure = kManifestLockVanishedText;
        } else {
            last_failure =
                fmt::format("manifest lock read transient error: {}", bytes.error().text);
        }
        if (read < kReadBackReads) {
            runtime::pause_for(ws.client.settings().timing.sleep, kReadBackPause);
        }
    }
    return std::unexpected(AppError::other(std::move(last_failure)));
}

namespace {

// Writes this client's lock over the stale one judged, only while it is still that one (plainly
// where the store does not implement that and was never seen to honour a condition).
std::expected<void, AppError> take_over_lock(const WorkspaceHandle& ws, const std::string& token,
                                             const std::string& judged_etag, SteadyTime& stamped,
                                             const SendGate& in_time) {
    switch (VARNHOLT_TRY(write_lock(ws, token, Precondition::matches(judged_etag),
                                    Fallback::PlainWhileUntrusted, stamped, in_time))) {
    case ConditionalAnswer::Done:
        return {};
    case ConditionalAnswer::Refused:
        // Taken over, released or renewed by another client since it was judged.
        return std::unexpected(AppError::other(kManifestLockGrabbedText));
    case ConditionalAnswer::Unsupported:
        break;
    }
    return std::unexpected(AppError(S3Error::operation_failed(
        "the store did not take the manifest lock over on the condition it was judged by")));
}

// Why the bucket lock could not be taken: another member holds it (busy, with the holder as
// read), or the store failed.
struct Refusal {
    AppError error;
    bool busy = false;
    std::string holder;
};

using SteadyClock = std::chrono::steady_clock;

// `give_up`: no write of the acquisition is sent after it either (a bounded wait's end).
std::expected<HeldLock, Refusal> take_manifest_lock(const WorkspaceHandle& ws,
                                                    SteadyTime give_up = SteadyTime::max()) {
    const auto failed = [](auto error) {
        return std::unexpected(Refusal{AppError(std::move(error)), false, {}});
    };
    const auto busy = [](std::string holder, const char* text = kManifestLockHeldText) {
        return std::unexpected(Refusal{AppError::other(text), true, std::move(holder)});
    };
    HeldLock held{new_lock_token(), {}};
    const std::string& token = held.token;
    SteadyTime& stamped = held.stamped;
    // A lock that vanishes between a refused create-only write and its judging read was
    // released a moment ago, and some other client may be creating its own right now: only
    // another create-only write may claim it, or two clients would both hold the lock.
    // The ETag of the stale lock to take over ("": a plain write), once there is one.
    std::optional<std::string> stale;
    std::optional<S3Error> create_failed;
    // Writes that go unanswered would otherwise take every round's attempts in full: the
    // acquisition sends no write once its limit has passed, and gives up with the time-out.
    const auto until = std::min(SteadyClock::now() + ws.timing.acquire_limit, give_up);
    const SendGate in_time = [until] { return std::chrono::steady_clock::now() < until; };
    // Its reads too (the existence test, the judging read, the read-back): a store that answers
    // them late would hold the command as long as it likes. A write sent just in time keeps
    // its one attempt.
    const RequestDeadline bounded(until + attempt_time(ws));
    const auto timed_out = [&] {
        return failed(S3Error::operation_failed(
            map_s3_error(make_failure(S3Failure::Kind::Timeout, "acquisition"))));
    };
    for (int round = 1; round <= kCreateRounds && !stale; ++round) {
        if (!in_time()) {
            return timed_out();
        }
        auto created =
            write_lock(ws, token, Precondition::absent(), Fallback::Never, stamped, in_time);
        if (!created && !in_time()) {
            return timed_out();
        }
        if (created && *created == ConditionalAnswer::Done) {
            return held;
        }
        if (!created || *created == ConditionalAnswer::Unsupported) {
            // Why the create-only write failed does not matter; whether a lock is there does.
            // An existence test that fails tells nothing, and nothing is taken over on it.
            auto there = head_object(ws.client, kManifestLockKey);
            if (!there) {
                return failed(std::move(there.error()));
            }
            if (!*there) {
                if (created) {
                    // No create-only writes on this store: a plain write read back is all there is.
                    stale.emplace();
                    break;
                }
                create_failed = std::move(created.error());
                continue;
            }
        }
        create_failed.reset();
        auto judging = check_existing_manifest_lock(ws);
        if (!judging) {
            return failed(std::move(judging.error()));
        }
        JudgedLock& judged = *judging;
        switch (judged.state) {
        case ExistingLock::Held:
            return busy(std::move(judged.holder));
        case ExistingLock::Free:
            stale = std::move(judged.etag);
            break;
        case ExistingLock::Missing:
            break;
        }
    }
    if (!stale) {
        if (create_failed) {
            return failed(std::move(*create_failed)); // the store kept failing the write
        }
        // Taken and released again under our hands every time: the workspace is busy.
        return busy({});
    }
    // Another client's lock in place of ours, read back or refusing our condition, is a busy
    // workspace; anything else that failed is the store's.
    const auto grabbed = [&](AppError e) {
        if (e.kind() == AppError::Kind::Other) {
            return std::unexpected(Refusal{std::move(e), true, {}});
        }
        return std::unexpected(Refusal{std::move(e), false, {}});
    };
    if (auto taken = take_over_lock(ws, token, *stale, stamped, in_time); !taken) {
        return grabbed(std::move(taken.error()));
    }
    if (auto verified = verify_manifest_lock(ws, token); !verified) {
        return grabbed(std::move(verified.error()));
    }
    return held;
}

} // namespace

std::expected<std::string, AppError> acquire_manifest_lock(const WorkspaceHandle& ws) {
    auto held = take_manifest_lock(ws);
    if (!held) {
        return std::unexpected(std::move(held.error().error));
    }
    return std::move(held->token);
}

void release_manifest_lock(const WorkspaceHandle& ws, const std::string& token) {
    // One attempt's time at most (less where the command's own deadline comes first): a lock left
    // behind goes stale by itself, a command held by a store that does not answer stays held.
    const RequestDeadline bounded(std::chrono::steady_clock::now() + attempt_time(ws));
    auto read = get_object_tagged(ws.client, kManifestLockKey, kSmallObjectMaxBytes, 3);
    if (!read) {
        return;
    }
    auto lock = read_lock_json(read->body);
    if (!lock || !carries_token(*lock, token)) {
        return; // taken over by another client, or damaged: not ours to delete
    }
    // Conditional on what was read: a client that took the lock over between the read and the
    // delete keeps it.
    (void)delete_object_as_read(ws.client, kManifestLockKey, read->etag);
}

ManifestLease::ManifestLease(std::chrono::steady_clock::time_point stamped,
                             std::chrono::milliseconds margin)
    : m_stamped(stamped), m_margin(margin), m_gate([this] {
          if (has_time()) {
              return true;
          }
          m_ran_out = true;
          return false;
      }) {}

bool ManifestLease::has_time() const {
    return std::chrono::steady_clock::now() - m_stamped <= m_margin;
}

std::expected<PutResult, S3Error> LeasedWriter::put(PutArgs args) const {
    args.gate = &m_lease.gate();
    return put_object(m_ws.client, args);
}

std::expected<CopyResult, S3Error> LeasedWriter::copy(CopyArgs args) const {
    args.gate = &m_lease.gate();
    return copy_object(m_ws.client, args);
}

std::expected<DeleteResult, S3Error> LeasedWriter::remove(DeleteArgs args) const {
    args.gate = &m_lease.gate();
    return delete_object(m_ws.client, args);
}

std::expected<SaveOutcome, AppError>
LeasedWriter::save_manifest(const Manifest& manifest,
                            const std::optional<std::string>& etag) const {
    return save_manifest_over(m_ws, manifest, etag, m_lease.gate());
}

std::expected<void, AppError> LeasedWriter::keep_key_data() const {
    return store::keep_key_data(m_ws, &m_lease.gate());
}

std::expected<void, AppError> TransactionOutcome::result() const {
    if (kind == Kind::Saved) {
        return {};
    }
    if (error) {
        return std::unexpected(*error);
    }
    return std::unexpected(AppError::other(kManifestLockHeldText));
}

namespace {

using Kind = TransactionOutcome::Kind;

TransactionOutcome outcome(Kind kind, std::optional<AppError> error = std::nullopt) {
    TransactionOutcome out;
    out.kind = kind;
    out.error = std::move(error);
    return out;
}

TransactionOutcome nothing_sent(AppError error) {
    TransactionOutcome out = outcome(Kind::Failed, std::move(error));
    out.nothing_sent = true;
    return out;
}

// The lease ran out before a request could go: the store was slow, not another member. Nothing
// of the change was sent after that, so a later transaction with a lease of its own may try.
AppError lease_spent(std::optional<AppError> cause) {
    const auto* s3 = cause ? std::get_if<S3Error>(&cause->value) : nullptr;
    if (s3 != nullptr && s3->text != kSendGateClosedText) {
        return std::move(*cause); // the store's own failure made it late
    }
    return AppError(S3Error::operation_failed(
        map_s3_error(make_failure(S3Failure::Kind::Timeout, "the lease ran out"))));
}

// Fetches tried while retiring a version whose save went unanswered.
constexpr int kRetireRounds = 3;

// After a save over `etag` that may still land: true once the stored manifest no longer carries
// that version, be it replaced by that save itself, by another client's, or by the manifest saved
// over it here as it was fetched (unchanged, so a late landing of this one changes nothing anybody
// reads). A refusal of that fence (412) says the version changed under it: read again. False when
// that could not be learnt or done within the lease. A version stored without an ETag cannot be
// retired.
bool retire_version(const WorkspaceHandle& ws, const std::optional<std::string>& etag,
                    const LeasedWriter& writer) {
    if (etag && etag->empty()) {
        return false;
    }
    for (int round = 1; round <= kRetireRounds && writer.has_time(); ++round) {
        auto fetched = fetch_versioned_manifest(ws);
        if (!fetched) {
            continue;
        }
        if (fetched->etag != etag) {
            return true;
        }
        auto resaved = writer.save_manifest(*fetched->manifest, etag);
        if (resaved && *resaved == SaveOutcome::Saved) {
            return true;
        }
        // Changed: another version is there now, which the next read shows.
    }
    return false;
}

bool unanswered_attempt(const AppError& e) {
    const auto* s3 = std::get_if<S3Error>(&e.value);
    return s3 != nullptr && s3->unanswered;
}

// Fetch, change and save under a held lock, within its lease: the outcome, decided only once no
// save attempt of it can still land (or InDoubt where that cannot be made sure of).
TransactionOutcome change_and_save(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                                   const LeasedWriter& writer) {
    // The lock alone cannot stop a save that is already on its way when the lease runs out and
    // another client takes over: every save is made conditional on the manifest it changes, and
    // one that someone else's save overtook is made again on the manifest as it now is.
    std::optional<Manifest> attempted;
    std::optional<AppError> last_failure; // the storage text of a save that was fenced off
    bool key_data_checked = false;
    // Once a save of ours was overtaken or fenced, it may have been the one that landed: only a
    // read tells, and a read that fails leaves it unknown.
    const auto read_back = [&](const std::expected<VersionedManifest, AppError>& fetched)
        -> std::optional<TransactionOutcome> {
        if (!attempted) {
            return std::nullopt;
        }
        if (!fetched) {
            return outcome(Kind::InDoubt, fetched.error());
        }
        if (*fetched->manifest == *attempted) {
            return outcome(Kind::Saved); // an attempt whose answer was lost had stored it
        }
        return std::nullopt;
    };
    for (int round = 1; round <= kSaveRounds; ++round) {
        if (!attempted && !writer.has_time()) {
            return nothing_sent(lease_spent(std::move(last_failure)));
        }
        auto fetched = fetch_versioned_manifest(ws);
        if (auto known = read_back(fetched)) {
            return std::move(*known);
        }
        if (!fetched) {
            return outcome(Kind::Failed, std::move(fetched.error()));
        }
        if (!writer.has_time()) {
            return nothing_sent(lease_spent(std::move(last_failure)));
        }
        Manifest changing = *fetched->manifest; // the fetched one is shared with readers
        auto changed = change(changing, writer);
        if (!changed) {
            if (writer.ran_out()) {
                return nothing_sent(lease_spent(std::move(changed.error())));
            }
            return outcome(Kind::NotSaved, std::move(changed.error()));
        }
        if (*changed == ManifestChange::NothingToSave) {
            return outcome(Kind::Saved);
        }
        // Key data is asked for once per transaction: what it found stands for every round.
        // Where no manifest was found (in any round), nothing proves the bucket is this key's:
        // nothing is put back, and none is made over the team's files.
        if (!fetched->etag || !key_data_checked) {
            auto kept =
                fetched->etag ? writer.keep_key_data() : check_new_manifest_allowed(ws, &changing);
            if (!kept) {
                if (writer.ran_out()) {
                    return nothing_sent(lease_spent(std::move(kept.error())));
                }
                return outcome(Kind::Failed, std::move(kept.error()));
            }
            key_data_checked = true;
        }
        if (!writer.has_time()) {
            return nothing_sent(lease_spent(std::move(last_failure)));
        }
        auto saved = writer.save_manifest(changing, fetched->etag);
        if (!saved) {
            if (saved.error().kind() != AppError::Kind::S3) {
                return outcome(Kind::Failed, std::move(saved.error())); // nothing was sent
            }
            const bool in_doubt = unanswered_attempt(saved.error());
            // Lost, refused by the service or cut off by the lease: an attempt that went
            // unanswered may still be on its way. Only once that version is retired can the
            // outcome be read.
            if (!in_doubt) {
                // Every attempt answered with a refusal: nothing of it is stored, and another
                // round may find the store willing (a stray 501 from a proxy in between).
                if (writer.ran_out()) {
                    return nothing_sent(lease_spent(std::move(saved.error())));
                }
                last_failure = std::move(saved.error());
                continue;
            }
            if (!retire_version(ws, fetched->etag, writer)) {
                return outcome(Kind::InDoubt, std::move(saved.error()));
            }
            last_failure = std::move(saved.error());
            attempted = std::move(changing);
            continue;
        }
        if (*saved == SaveOutcome::Saved) {
            return outcome(Kind::Saved);
        }
        attempted = std::move(changing);
    }
    // Overtaken every time: other members keep saving, unless the last round's own save was the
    // one that landed.
    if (auto known = read_back(fetch_versioned_manifest(ws))) {
        return std::move(*known);
    }
    if (last_failure) {
        return outcome(Kind::Failed, std::move(last_failure));
    }
    return outcome(Kind::Busy, AppError::other(kManifestLockHeldText));
}

// One transaction. `queued` gets the time it waited for the connection's commit mutex.
TransactionOutcome transaction_once(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                                    const SettleFn& settle,
                                    std::chrono::steady_clock::duration& queued,
                                    SteadyTime& give_up) {
    const auto queued_from = std::chrono::steady_clock::now();
    std::lock_guard commit(ws.commit_mutex);
    queued = std::chrono::steady_clock::now() - queued_from;
    if (give_up != SteadyTime::max()) {
        give_up += queued; // the turn behind the connection's own commits is no part of the wait
    }
    auto held = take_manifest_lock(ws, give_up);
    if (!held) {
        TransactionOutcome refused = held.error().busy
                                         ? outcome(Kind::Busy, std::move(held.error().error))
                                         : nothing_sent(std::move(held.error().error));
        refused.holder = std::move(held.error().holder);
        return refused;
    }
    // Releases on every way out, an exception from the change included.
    struct Release {
        const WorkspaceHandle& ws;
        const std::string& token;
        ~Release() {
            try {
                release_manifest_lock(ws, token);
            } catch (...) { // NOLINT(bugprone-empty-catch): the lock then goes stale by itself
            }
        }
    } release{ws, held->token};
    const ManifestLease lease(held->stamped, ws.timing.save_margin);
    const LeasedWriter writer(ws, lease);
    // Every request under the lock, reads included (the fetches, the key data's, the change's
    // and the settle step's own), ends within what the lease and the wait have left: a request
    // sent just before that keeps its one attempt, and one cut off there is unanswered, never an
    // answer. No write goes out past the lease itself (its gate).
    const RequestDeadline bounded(std::min(held->stamped + ws.timing.save_margin, give_up) +
                                  attempt_time(ws));
    TransactionOutcome result = change_and_save(ws, change, writer);
    if (settle) {
        settle(result, writer);
    }
    return result;
}

// Worth another transaction within the wait: another member held the workspace, or the store
// failed before anything of the change was sent (the acquisition, or a lease the store's slowness
// spent).
bool worth_waiting(const TransactionOutcome& r) {
    return r.kind == Kind::Busy || (r.kind == Kind::Failed && r.nothing_sent);
}

TransactionOutcome run_leased(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                              BusyWorkspace busy, const SettleFn& settle) {
    std::chrono::steady_clock::duration queued{0};
    SteadyTime give_up = SteadyTime::max();
    if (busy == BusyWorkspace::Refuse) {
        return transaction_once(ws, change, settle, queued, give_up);
    }
    // Acquisitions that the store leaves unanswered end with the wait, not a limit later.
    give_up = SteadyClock::now() + std::max(ws.timing.busy_wait.budget, ws.timing.acquire_limit);
    // Many commands of one connection at once (a batch, a busy user) take the commit mutex in
    // turn: the turn is no part of the wait for the workspace.
    return runtime::retry_while_busy(
        ws.timing.busy_wait, ws.client.settings().timing.sleep,
        [&] { return transaction_once(ws, change, settle, queued, give_up); }, worth_waiting,
        &queued);
}

} // namespace

TransactionOutcome run_manifest_transaction(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                                            BusyWorkspace busy, const SettleFn& settle) {
    return run_leased(ws, change, busy, settle);
}

TransactionOutcome run_manifest_transaction(const WorkspaceHandle& ws, const ChangeFn& change,
                                            BusyWorkspace busy, const SettleFn& settle) {
    return run_leased(
        ws, [&](Manifest& m, const LeasedWriter&) { return change(m); }, busy, settle);
}

} // namespace varnholt::store
