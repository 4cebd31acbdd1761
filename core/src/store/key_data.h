#pragma once
// The workspace's key data in the bucket: the salt its key is derived from and the passphrase
// marker sealed under that key. Once either is gone no member can derive the key again, so
// whatever is sealed after that can never be opened.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "store/errors.h"
#include "store/s3_client.h"
#include "store/sealing.h"

namespace varnholt::store {

inline constexpr std::size_t kWorkspaceSaltBytes = 16;
using WorkspaceSalt = std::array<std::uint8_t, kWorkspaceSaltBytes>;

inline constexpr const char* kKeyDataGoneText =
    "This workspace's key data is gone from the bucket; nothing was written. Reconnect to start "
    "a new workspace there.";

// Whether the bucket still holds the key data this key came from: the same salt, and a marker
// that opens under the key. False when either is missing or belongs to another workspace now.
// Errors: OperationFailed of a read that failed.
std::expected<bool, S3Error> key_data_kept(const S3Client& c, const WorkspaceKey& key,
                                           const WorkspaceSalt& salt);

// Whether the bucket holds anything sealed under some workspace key: the manifest, the
// passphrase marker or a file blob. Errors: OperationFailed of the first request that failed.
std::expected<bool, S3Error> holds_sealed_data(const S3Client& c);

} // namespace varnholt::store
