#pragma once
// Orphaned-blob collection: sealed blobs under .varnholt/files/ that no manifest entry names, and
// what check-ins left under .varnholt/staging/, old enough not to belong to an upload or check-in
// still on its way to its commit.
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>

#include "session/state.h"
#include "store/errors.h"
#include "store/s3_client.h"
#include "util/time.h"

namespace varnholt::maintenance {

inline constexpr std::int64_t kOrphanGraceSeconds = 300;
// Deletions in flight at once: each one occupies a worker thread for its request.
inline constexpr std::size_t kGcDeletesInFlight = 32;

// True when the key is not referenced, the object's last-modified time is known, and it lies
// more than 300 whole seconds (truncated toward zero) before now.
bool is_orphan_blob(const std::unordered_set<std::string>& referenced, util::UtcTime now,
                    const store::ListedObject& object);

// Deletes every orphan, and every object under .varnholt/staging/ older than the same 300 s,
// and returns how many deletions succeeded. An old blob kept aside for a listed file goes only
// once the file's own blob holds its listed content: where it does not and the kept blob does,
// the kept blob is first copied back into place (under the manifest lock; a busy workspace or a
// failed copy keeps it for a later run); each failed one writes
// "GC: failed to delete orphan {key}: {error}". When the bucket has no manifest object it deletes
// nothing and returns 0: the blobs may then be the only copies left. Errors: the manifest
// fetch's texts; "S3 error: {}" when the manifest check or the listing fails (nothing deleted).
std::expected<std::uint32_t, store::AppError>
garbage_collect(const session::Connection& connection);

} // namespace varnholt::maintenance
