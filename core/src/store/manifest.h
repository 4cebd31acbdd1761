#pragma once
// The manifest: the index of every file of the workspace, stored as one sealed record at
// .varnholt/manifest.enc, and the per-connection cache that lets a fetch ask the store
// "changed since this ETag?" instead of downloading and opening it again.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/fifo_mutex.h"
#include "runtime/retry.h"
#include "store/bytes.h"
#include "store/errors.h"
#include "store/key_data.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "util/time.h"

namespace varnholt::store {

inline constexpr const char* kNoCachedManifestText =
    "S3 returned 304 but no cached manifest available";

// Field order is the JSON member order.
struct FileEntry {
    std::string name;
    std::string folder; // "" is the root
    std::uint64_t size = 0;
    std::string checksum_sha256;
    std::string uploaded_by;
    util::UtcTime uploaded_at;
    std::uint32_t version = 1;
    bool operator==(const FileEntry&) const = default;
};

using ManifestSalt = std::array<std::uint8_t, 16>;

struct Manifest {
    ManifestSalt salt{};
    std::unordered_map<std::string, FileEntry> files; // by file id; no defined order
    bool operator==(const Manifest&) const = default;
};

// A manifest as fetched: never null, never changed once handed out. The cache and every reader
// of one answer hold the same object (a million entries take a quarter of a second to copy);
// whoever changes a manifest changes a copy of its own.
using SharedManifest = std::shared_ptr<const Manifest>;

// Appends the compact JSON object of one entry (all seven members, folder always written).
void write_file_entry(const FileEntry& entry, std::string& out);
// The stored form: compact JSON, salt then files.
std::string manifest_compact_json(const Manifest& manifest);
// The backup form: two-space indentation, no line break after the final brace.
std::string manifest_pretty_json(const Manifest& manifest);

// Reads manifest JSON (object or positional array form; unknown members skipped, a repeated
// member refused, a repeated file id: the later wins). Errors: ManifestError Serialization.
std::expected<Manifest, ManifestError> parse_manifest_json(std::string_view text);
// Opens the sealed record, then reads its JSON. Errors: ManifestError Crypto or Serialization.
std::expected<Manifest, ManifestError> read_manifest_json(const Bytes& sealed,
                                                          const WorkspaceKey& key);

// The entry that was stored under the id, or nullopt (manifest unchanged) when there is none.
std::optional<FileEntry> remove_file_entry(Manifest& manifest, const std::string& file_id);

// The last manifest read from the bucket and the ETag of the answer that delivered it ("" when
// the answer had none). Only a fetch fills it; a save or a failure to open empties it.
class ManifestCache {
  public:
    struct Entry {
        SharedManifest manifest;
        std::string etag;
    };
    // Held by a fetch across its whole conditional read; innermost lock of the system.
    std::mutex& mutex() const { return m_mutex; }
    // These require mutex() to be held by the caller.
    std::optional<Entry>& entry_locked() { return m_entry; }
    // Takes the mutex itself.
    void clear();
    bool empty() const;
    // Whether this connection has read or stored a manifest: once it has, a bucket without one
    // lost it (no command deletes it), whatever else is left there. Never forgotten.
    void note_seen() { m_seen = true; }
    bool seen() const { return m_seen; }

  private:
    mutable std::mutex m_mutex;
    std::optional<Entry> m_entry;
    std::atomic<bool> m_seen{false};
};

// A manifest lock older than this is taken over: its holder has died or stalled.
inline constexpr std::chrono::milliseconds kManifestLockStaleAfter{30'000};

// How long a change waits out a busy workspace: until the lock of a member who died inside a
// transaction can be taken over, with room for clocks that differ by a few seconds.
inline runtime::BoundedWait manifest_busy_wait() {
    runtime::BoundedWait wait;
    wait.budget = kManifestLockStaleAfter + std::chrono::seconds(10);
    return wait;
}

// The timing of manifest transactions; tests shrink it.
struct TransactionTiming {
    // Other clients take the bucket lock over once it is 30 s old, so a holder starts no save
    // later than this after the lock was written (measured on the monotonic clock).
    std::chrono::milliseconds save_margin{20'000};
    // The bucket lock's acquisition sends no write later than this after it began, so that writes
    // left unanswered cannot hold a command for every round's attempts.
    std::chrono::milliseconds acquire_limit{20'000};
    // How long a change waits out a busy workspace.
    runtime::BoundedWait busy_wait = manifest_busy_wait();
};

// What the store needs of a live connection to read and change the manifest. A view: the
// referenced pieces belong to the connection and must outlive the handle.
struct WorkspaceHandle {
    const S3Client& client;
    const WorkspaceKey& key;
    ManifestCache& cache;
    runtime::FifoMutex& commit_mutex; // serialises this process's manifest transactions
    const std::string& display_name;  // lock holder written into the manifest lock
    util::Clock clock;                // judges and stamps the manifest lock
    TransactionTiming timing{};
    // The key data the key was proved against, when known: a fetch that finds no manifest (or
    // one it cannot open) then checks that the bucket still holds it, and every transaction
    // checks it before its save.
    const ProvedKeyData* key_data = nullptr;
};

// The bucket's current manifest. 304 serves the cached one itself. 404 gives a new empty manifest
// with a fresh random salt (nothing is written, nothing cached), but only where one may be made
// (check_new_manifest_allowed). Errors: AppError Other kNoCachedManifestText (304, nothing
// cached); kManifestMissingText or kKeyDataGoneText (404 where no new manifest may be made); S3
// OperationFailed (request or body read failed, cache unchanged); ManifestDecryptionFailed
// (cannot open or read; cache emptied). With a key_data, a manifest that does not open is first
// checked with key_data_kept: key data gone is AppError Other kKeyDataGoneText.
std::expected<SharedManifest, AppError> fetch_manifest(const WorkspaceHandle& ws);

// Where the bucket holds no manifest, whether a new one may be made there: not by a connection
// that read or stored one before (it was lost), not beside an object under staging/ or one under
// files/ that may be a sealed blob, is not one of `kept`'s own entries and was written more than
// the uncommitted-blob grace before ws.clock() (the team's files, which a manifest made over
// them would not list and a collection would then delete; younger ones are other members' first
// uploads on their way to the same new manifest), and not once the key data the key was proved
// against is gone or replaced. Errors:
// AppError Other kManifestMissingText or kKeyDataGoneText; S3 of a request that failed.
std::expected<void, AppError> check_new_manifest_allowed(const WorkspaceHandle& ws,
                                                         const Manifest* kept);

// A fetched manifest with the version of the stored object it came from: the ETag of that
// object ("" when the store sent none), or nullopt when the bucket holds no manifest yet.
struct VersionedManifest {
    SharedManifest manifest;
    std::optional<std::string> etag;
};
// fetch_manifest, with the version; a 404 is answered with the new empty manifest unchecked: the
// caller checks with check_new_manifest_allowed before it saves one.
std::expected<VersionedManifest, AppError> fetch_versioned_manifest(const WorkspaceHandle& ws);

// Seals the compact JSON and overwrites .varnholt/manifest.enc, then empties the cache.
// Errors: AppError Manifest (serialisation or sealing), AppError S3 (the write); on any error
// the cache is left as it was.
std::expected<void, AppError> save_manifest(const WorkspaceHandle& ws, const Manifest& manifest);

enum class SaveOutcome { Saved, Changed };
// save_manifest over the version that was read: If-Match its ETag, or If-None-Match "*" when
// there was none. Changed (nothing written, cache unchanged) when another save came in between.
// A version without an ETag, or a store that does not implement the condition (501) and was never
// trusted to, is saved over unconditionally: the manifest lock is then the only guard (on a store
// trusted to honour conditions a 501 fails the save). Errors as save_manifest's. Each attempt is
// sent only while `gate` allows: the manifest lock's writer passes its lease's.
std::expected<SaveOutcome, AppError> save_manifest_over(const WorkspaceHandle& ws,
                                                        const Manifest& manifest,
                                                        const std::optional<std::string>& etag,
                                                        const SendGate& gate);

} // namespace varnholt::store
