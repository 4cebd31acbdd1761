#pragma once
// Whether the storage service honours conditional writes. Check-out locks are exclusive only
// because the lock object is written with If-None-Match "*", so a service that stores a second
// such write of one key would let two users hold the same file; and a manifest save is refused
// once another client saved in between only because it carries If-Match, so a service that
// stores a write with a stale If-Match lets a late save undo a teammate's change.
#include <expected>

#include "store/errors.h"
#include "store/s3_client.h"

namespace varnholt::store {

inline constexpr const char* kIgnoresCreateOnlyText =
    "This storage service ignores create-only writes (If-None-Match), so file locks would not be "
    "exclusive. Use a service or version that supports conditional writes.";
inline constexpr const char* kIgnoresIfMatchText =
    "This storage service ignores conditional writes (If-Match), so a late save could undo a "
    "teammate's change. Use a service or version that supports conditional writes.";

// On ".varnholt/.connection-test": a create-only write; a write with an If-Match that no
// version of the object carries, which must not be stored (HTTP 412; 501 passes too, saves then
// go without the condition); and, when the first write was stored, a second create-only write,
// which must be refused with HTTP 412 (or 501: check-out then takes its fallback path). Then
// deletes the object, whatever happened; a failed delete is ignored. Fails with OperationFailed
// carrying kIgnoresIfMatchText or kIgnoresCreateOnlyText for a write that was stored, or the
// mapped message of a write that failed otherwise.
std::expected<void, S3Error> probe_conditional_writes(const S3Client& c);

} // namespace varnholt::store
