#include "store/manifest_lock.h"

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
std::expected<ConditionalAnswer, S3Error> write_lock(const WorkspaceHandle& ws,
                                                     const std::string& token,
                                                     const Precondition& condition,
                                                     SteadyTime& stamped) {
    Bytes body;
    return put_object_if(
        ws.client, kManifestLockKey,
        [&]() -> const Bytes& {
            stamped = std::chrono::steady_clock::now();
            body = manifest_lock_body(ws.clock(), ws.display_name, token);
            return body;
        },
        condition);
}

struct HeldLock {
    std::string token;
    SteadyTime stamped;
};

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
            return JudgedLock{ExistingLock::Missing, {}};
        }
        if (!read.error().oversized) {
            return std::unexpected(std::move(read.error()));
        }
        // Padded past any lock's size: unreadable, taken over only while it is that object.
        auto etag = VARNHOLT_TRY(head_object_etag(ws.client, kManifestLockKey));
        if (!etag) {
            return JudgedLock{ExistingLock::Missing, {}};
        }
        return JudgedLock{ExistingLock::Free, std::move(*etag)};
    }
    JudgedLock judged{ExistingLock::Free, std::move(read->etag)};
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

// Writes this client's lock over the stale one judged, only while it is still that one.
std::expected<void, AppError> take_over_lock(const WorkspaceHandle& ws, const std::string& token,
                                             const std::string& judged_etag, SteadyTime& stamped) {
    const Precondition still_judged =
        judged_etag.empty() ? Precondition{} : Precondition::matches(judged_etag);
    switch (VARNHOLT_TRY(write_lock(ws, token, still_judged, stamped))) {
    case ConditionalAnswer::Done:
        return {};
    case ConditionalAnswer::Refused:
        // Taken over, released or renewed by another client since it was judged.
        return std::unexpected(AppError::other(kManifestLockGrabbedText));
    case ConditionalAnswer::Unsupported:
        break;
    }
    VARNHOLT_TRY(write_lock(ws, token, Precondition{}, stamped));
    return {};
}

std::expected<HeldLock, AppError> take_manifest_lock(const WorkspaceHandle& ws) {
    HeldLock held{new_lock_token(), {}};
    const std::string& token = held.token;
    SteadyTime& stamped = held.stamped;
    // A lock that vanishes between a refused create-only write and its judging read was
    // released a moment ago, and some other client may be creating its own right now: only
    // another create-only write may claim it, or two clients would both hold the lock.
    // The ETag of the stale lock to take over ("": a plain write), once there is one.
    std::optional<std::string> stale;
    std::optional<S3Error> create_failed;
    for (int round = 1; round <= kCreateRounds && !stale; ++round) {
        auto created = write_lock(ws, token, Precondition::absent(), stamped);
        if (created && *created == ConditionalAnswer::Done) {
            return held;
        }
        if (!created || *created == ConditionalAnswer::Unsupported) {
            // Why the create-only write failed does not matter; whether a lock is there does.
            // An existence test that fails tells nothing, and nothing is taken over on it.
            if (!VARNHOLT_TRY(head_object(ws.client, kManifestLockKey))) {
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
        auto judged = VARNHOLT_TRY(check_existing_manifest_lock(ws));
        switch (judged.state) {
        case ExistingLock::Held:
            return std::unexpected(AppError::other(kManifestLockHeldText));
        case ExistingLock::Free:
            stale = std::move(judged.etag);
            break;
        case ExistingLock::Missing:
            break;
        }
    }
    if (!stale) {
        if (create_failed) {
            return std::unexpected(std::move(*create_failed)); // the store kept failing the write
        }
        // Taken and released again under our hands every time: the workspace is busy.
        return std::unexpected(AppError::other(kManifestLockHeldText));
    }
    VARNHOLT_TRY(take_over_lock(ws, token, *stale, stamped));
    VARNHOLT_TRY(verify_manifest_lock(ws, token));
    return held;
}

} // namespace

std::expected<std::string, AppError> acquire_manifest_lock(const WorkspaceHandle& ws) {
    auto held = VARNHOLT_TRY(take_manifest_lock(ws));
    return std::move(held.token);
}

void release_manifest_lock(const WorkspaceHandle& ws, const std::string& token) {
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

namespace {

// Fetches tried while retiring a version whose save went unanswered.
constexpr int kRetireRounds = 3;

// After a save over `etag` whose answer is not definite: no attempt of it may land once the
// transaction has decided. True once the stored manifest no longer carries that version, be it
// replaced by that save itself, by another client's, or by the manifest saved over it here as it
// was fetched (unchanged, so a late landing of this one changes nothing anybody reads). False
// when that could not be learnt or done. A version stored without an ETag cannot be retired. The
// re-save is made under the lease like the save it fences.
bool retire_version(const WorkspaceHandle& ws, const std::optional<std::string>& etag,
                    const ManifestLease& lease) {
    if (etag && etag->empty()) {
        return false;
    }
    for (int round = 1; round <= kRetireRounds; ++round) {
        auto fetched = fetch_versioned_manifest(ws);
        if (!fetched) {
            continue;
        }
        if (fetched->etag != etag) {
            return true;
        }
        auto resaved = save_manifest_over(ws, *fetched->manifest, etag, lease.gate());
        if (resaved) {
            return true; // Saved, or Changed: either way that version is gone
        }
    }
    return false;
}

bool unanswered_attempt(const AppError& e) {
    const auto* s3 = std::get_if<S3Error>(&e.value);
    return s3 != nullptr && s3->unanswered;
}

// One transaction. `busy` tells whether it ended refused by a busy workspace (or a store failing
// the acquisition), with nothing of its change stored: the acquisition failed, or it gave up
// before a save. `queued` gets the time it waited for the connection's commit mutex.
std::expected<void, AppError> transaction_once(const WorkspaceHandle& ws,
                                               const LeasedChangeFn& change, const SettleFn& settle,
                                               bool& busy,
                                               std::chrono::steady_clock::duration& queued) {
    busy = false;
    const auto queued_from = std::chrono::steady_clock::now();
    std::lock_guard commit(ws.commit_mutex);
    queued = std::chrono::steady_clock::now() - queued_from;
    auto held = take_manifest_lock(ws);
    if (!held) {
        busy = true;
        return std::unexpected(std::move(held.error()));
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

    // The lock alone cannot stop a save that is already on its way when the lease runs out and
    // another client takes over: every save is made conditional on the manifest it changes, and
    // one that someone else's save overtook is made again on the manifest as it now is.
    bool in_doubt = false; // a save went unanswered and could not be fenced off
    std::optional<AppError> unanswered;
    const auto rounds = [&]() -> std::expected<void, AppError> {
        std::optional<Manifest> attempted;
        bool key_data_checked = false;
        for (int round = 1; round <= kSaveRounds; ++round) {
            auto fetched = VARNHOLT_TRY(fetch_versioned_manifest(ws));
            if (attempted && *fetched.manifest == *attempted) {
                return {}; // an attempt whose answer was lost had stored it after all
            }
            Manifest changing = *fetched.manifest; // the fetched one is shared with readers
            auto changed = VARNHOLT_TRY(change(changing, lease));
            if (changed == ManifestChange::NothingToSave) {
                return {};
            }
            // Asked once per transaction: what it found stands for every round. Where no manifest
            // was found, nothing proves the bucket is this key's: nothing is put back, and none is
            // made over the team's files. Put back under the lease too; one it cut off ends as
            // the busy refusal below.
            if (!fetched.etag) {
                VARNHOLT_TRY(check_new_manifest_allowed(ws, &changing));
                key_data_checked = true;
            } else if (!key_data_checked) {
                if (auto kept = keep_key_data(ws, lease.gate()); !kept && !lease.ran_out()) {
                    return std::unexpected(std::move(kept.error()));
                }
                key_data_checked = true;
            }
            if (!lease.has_time() || lease.ran_out()) {
                busy = true;
                if (unanswered) {
                    return std::unexpected(std::move(*unanswered));
                }
                return std::unexpected(AppError::other(kManifestLockHeldText));
            }
            auto saved = save_manifest_over(ws, changing, fetched.etag, lease.gate());
            if (!saved) {
                if (saved.error().kind() != AppError::Kind::S3) {
                    return std::unexpected(std::move(saved.error())); // nothing was sent
                }
                // Lost, refused by the service or cut off by the lease: an earlier attempt may
                // still be on its way. Only once that version is retired can the outcome be read.
                if (!retire_version(ws, fetched.etag, lease)) {
                    // Every attempt answered with a refusal stored nothing; one that went
                    // unanswered may still land.
                    in_doubt = unanswered_attempt(saved.error());
                    return std::unexpected(std::move(saved.error()));
                }
                if (!lease.ran_out()) {
                    unanswered = std::move(saved.error());
                }
                attempted = std::move(changing);
                continue;
            }
            if (*saved == SaveOutcome::Saved) {
                return {};
            }
            attempted = std::move(changing);
        }
        busy = !unanswered.has_value();
        if (unanswered) {
            return std::unexpected(std::move(*unanswered));
        }
        return std::unexpected(AppError::other(kManifestLockHeldText));
    };
    auto result = rounds();
    if (!result && lease.ran_out()) {
        busy = true; // the lease ran out under a change's own writes: a later lock has time
    }
    if (settle) {
        settle(result     ? SaveState::Saved
               : in_doubt ? SaveState::Unknown
                          : SaveState::NotSaved,
               lease);
    }
    return result;
}

std::expected<void, AppError> run_leased(const WorkspaceHandle& ws, const LeasedChangeFn& change,
                                         BusyWorkspace busy, const SettleFn& settle) {
    bool refused_busy = false;
    std::chrono::steady_clock::duration queued{0};
    if (busy == BusyWorkspace::Refuse) {
        return transaction_once(ws, change, settle, refused_busy, queued);
    }
    // Many commands of one connection at once (a batch, a busy user) take the commit mutex in
    // turn: the turn is no part of the wait for the workspace.
    return runtime::retry_while_busy(
        ws.timing.busy_wait, ws.client.settings().timing.sleep,
        [&] { return transaction_once(ws, change, settle, refused_busy, queued); },
        [&](const std::expected<void, AppError>& r) { return !r && refused_busy; }, &queued);
}

} // namespace

std::expected<void, AppError> run_manifest_transaction(const WorkspaceHandle& ws,
                                                       const LeasedChangeFn& change,
                                                       BusyWorkspace busy, const SettleFn& settle) {
    return run_leased(ws, change, busy, settle);
}

std::expected<void, AppError> run_manifest_transaction(const WorkspaceHandle& ws,
                                                       const ChangeFn& change, BusyWorkspace busy,
                                                       const SettleFn& settle) {
    return run_leased(
        ws, [&](Manifest& m, const ManifestLease&) { return change(m); }, busy, settle);
}

} // namespace varnholt::store
