#pragma once
// The workspace's key data in the bucket: the salt its key is derived from and the passphrase
// marker sealed under that key. Once either is gone no member can derive the key again, so
// whatever is sealed after that can never be opened.
//
// Nothing here takes an object's absence, or a look that opened nothing, for knowledge about the
// workspace: what is concluded from the bucket is concluded from objects opened with the key,
// and key data is compared by content (the ETags recorded when the key was proved), not by
// existence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/errors.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "util/time.h"

namespace varnholt::store {

inline constexpr std::size_t kWorkspaceSaltBytes = 16;
using WorkspaceSalt = std::array<std::uint8_t, kWorkspaceSaltBytes>;

inline constexpr const char* kKeyDataGoneText =
    "This workspace's key data is gone from the bucket; nothing was written. A member who is "
    "still connected puts it back with their next change; only if the bucket was emptied on "
    "purpose, reconnect to start a new workspace there.";

// A manifest read that finds none where one was (this connection read it, or sealed files are
// kept): a new manifest there would list none of them, and a collection would then delete them
// as orphans.
inline constexpr const char* kManifestMissingText =
    "This workspace's file list (.varnholt/manifest.enc) is missing from the bucket; nothing was "
    "written and nothing was deleted. Put it back (from the bucket's object versions or a copy) "
    "before changing anything here: a new one would list none of the workspace's files.";

// The passphrase marker's plaintext. Never compared: a passphrase is right exactly when the
// sealed marker opens under its key.
inline constexpr std::string_view kPassphraseMarker = "varnholt-passphrase-ok";
static_assert(kPassphraseMarker.size() == 22);

struct Manifest;
struct WorkspaceHandle;

// The key data a connection's key was proved against: the salt it came from, and the ETags of
// the salt and the marker objects as they stood then (or as this connection last put them back
// or found them the same). Shared by the connection's commands.
class ProvedKeyData {
  public:
    struct Tags {
        std::string salt;   // "" when the store sent none: then compared by content
        std::string marker; // likewise
    };
    ProvedKeyData(const WorkspaceSalt& salt, Tags tags) : m_salt(salt), m_tags(std::move(tags)) {}
    ProvedKeyData(const ProvedKeyData& other) : m_salt(other.m_salt), m_tags(other.tags()) {}
    ProvedKeyData& operator=(const ProvedKeyData&) = delete;

    const WorkspaceSalt& salt() const { return m_salt; }
    Tags tags() const {
        std::lock_guard lock(m_mutex);
        return m_tags;
    }
    void set_salt_tag(std::string etag) const {
        std::lock_guard lock(m_mutex);
        m_tags.salt = std::move(etag);
    }
    void set_marker_tag(std::string etag) const {
        std::lock_guard lock(m_mutex);
        m_tags.marker = std::move(etag);
    }

  private:
    WorkspaceSalt m_salt;
    mutable std::mutex m_mutex;
    mutable Tags m_tags;
};

// Whether the bucket still holds the key data this key came from: the same salt, and a marker
// that opens under the key. False when either is missing or belongs to another workspace now.
// Errors: OperationFailed of a read that failed.
std::expected<bool, S3Error> key_data_kept(const S3Client& c, const WorkspaceKey& key,
                                           const WorkspaceSalt& salt);

// Whether an object under files/ or staging/, as listed, can be a sealed blob: one too short to
// hold a blob's header and tag was sealed under no key. One listed without a size may be.
bool may_be_sealed_blob(const ListedObject& o);

// How long a blob stored for a manifest that does not list it yet may be on its way there: an
// upload stores its blob before its commit. The collection of orphans waits as long.
inline constexpr std::int64_t kUncommittedBlobGraceSeconds = 300;

// The first object under files/ or staging/ that may be a sealed blob and is not the blob of an
// entry of `kept` (a manifest about to be made, holding only the caller's own files); nullopt
// when there is none. With `now`, a blob under files/ written at most
// kUncommittedBlobGraceSeconds before (or after) it is passed over too. A listing too long to
// look through (more pages than a workspace of this program's makes) counts as holding one.
// Errors: OperationFailed of a listing that failed.
std::expected<std::optional<std::string>, S3Error>
sealed_blob_beside(const S3Client& c, const Manifest* kept, const util::UtcTime* now = nullptr);

// Whether the bucket holds anything sealed under some workspace key: the manifest, the
// passphrase marker, or an object under files/ or staging/ that may be a sealed blob. Errors:
// OperationFailed of the first request that failed.
std::expected<bool, S3Error> holds_sealed_data(const S3Client& c);

// Whether the key opens what the bucket holds sealed besides the marker: the manifest, else the
// blobs under files/, then staging/, in listed order, until one opens (its sealed data key, the
// blob's first bytes). Objects too short to be sealed are skipped without a request; one that
// does not open (junk of the right length, a blob under another key) does not end the search.
// True when something opened; false when there were candidates and none opened (also when the
// search reached its bound in requests first); nullopt when there was nothing to try. Errors:
// OperationFailed of a request that failed.
std::expected<std::optional<bool>, S3Error> key_opens_sealed_data(const S3Client& c,
                                                                  const WorkspaceKey& key);

// Inside a manifest transaction, before its save (the fetched manifest opened under ws.key):
// the salt and the marker are still the ones the key was proved against, one HEAD each, their
// ETags compared with the recorded ones. One that is gone is put back create-only; one whose
// ETag changed is read, and when it is no longer this workspace's (another salt, a marker that
// does not open under the key) the right one is put back over it (If-Match what was read); each
// put-back is said once on the diagnostics and sent only while `gate` (the lease's) allows.
// Without ws.key_data nothing is checked. Errors: AppError S3 of a request that failed
// (kSendGateClosedText when the gate held it back); AppError Other kKeyDataGoneText when the key
// data changed again under the put-back and is not this key's.
std::expected<void, AppError> keep_key_data(const WorkspaceHandle& ws, const SendGate* gate);

// Outside a transaction (a read that found no manifest): the salt and the marker are the ones
// the key was proved against, by the same HEADs and ETags, reading an object only when its ETag
// changed; nothing is written. False when either is gone or no longer this workspace's.
// Without ws.key_data: true. Errors: OperationFailed of a request that failed.
std::expected<bool, S3Error> key_data_unchanged(const WorkspaceHandle& ws);

} // namespace varnholt::store
