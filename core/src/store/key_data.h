#pragma once
// The workspace's key data in the bucket: the salt its key is derived from and the passphrase
// marker sealed under that key. Once either is gone no member can derive the key again, so
// whatever is sealed after that can never be opened.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "store/errors.h"
#include "store/s3_client.h"
#include "store/sealing.h"

namespace varnholt::store {

inline constexpr std::size_t kWorkspaceSaltBytes = 16;
using WorkspaceSalt = std::array<std::uint8_t, kWorkspaceSaltBytes>;

inline constexpr const char* kKeyDataGoneText =
    "This workspace's key data is gone from the bucket; nothing was written. Reconnect to start "
    "a new workspace there.";

// The passphrase marker's plaintext. Never compared: a passphrase is right exactly when the
// sealed marker opens under its key.
inline constexpr std::string_view kPassphraseMarker = "varnholt-passphrase-ok";
static_assert(kPassphraseMarker.size() == 22);

struct WorkspaceHandle;

// Whether the bucket still holds the key data this key came from: the same salt, and a marker
// that opens under the key. False when either is missing or belongs to another workspace now.
// Errors: OperationFailed of a read that failed.
std::expected<bool, S3Error> key_data_kept(const S3Client& c, const WorkspaceKey& key,
                                           const WorkspaceSalt& salt);

// Whether the bucket holds anything sealed under some workspace key: the manifest, the
// passphrase marker, a file blob or a blob waiting or kept under staging/. Errors:
// OperationFailed of the first request that failed.
std::expected<bool, S3Error> holds_sealed_data(const S3Client& c);

// Whether the key opens what the bucket holds sealed besides the marker: the manifest, else one
// blob (its sealed data key, the blob's first bytes), else one under staging/; nullopt when there
// is nothing sealed. Errors: OperationFailed of a request that failed.
std::expected<std::optional<bool>, S3Error> key_opens_sealed_data(const S3Client& c,
                                                                  const WorkspaceKey& key);

// Inside a manifest transaction, before its save (the fetched manifest opened under ws.key):
// the salt and the marker are still in the bucket, one HEAD each. One that is gone is put back
// create-only, the salt this key came from and a marker sealed under it, each said once on the
// diagnostics; each put is sent only while `gate` (the lease's) allows. Without a ws.key_salt
// nothing is checked. Errors: AppError S3 of a HEAD or a write that failed (kSendGateClosedText
// when the gate held it back); AppError Other kKeyDataGoneText when another salt or marker was
// put there meanwhile that this key does not belong to.
std::expected<void, AppError> keep_key_data(const WorkspaceHandle& ws, const SendGate* gate);

} // namespace varnholt::store
