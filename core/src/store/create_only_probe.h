#pragma once
// Whether the storage service honours create-only writes: check-out locks are exclusive only
// because the lock object is written with If-None-Match "*", so a service that stores a second
// such write of one key would let two users hold the same file.
#include <expected>

#include "store/errors.h"
#include "store/s3_client.h"

namespace varnholt::store {

inline constexpr const char* kIgnoresCreateOnlyText =
    "This storage service ignores create-only writes (If-None-Match), so file locks would not be "
    "exclusive. Use a service or version that supports conditional writes.";

// Writes ".varnholt/.connection-test" create-only twice: the second write (or the first, when
// the object is already there) must be refused with HTTP 412, or the service must answer 501
// (check-out then takes its fallback path). Then deletes the object, whatever happened; a failed
// delete is ignored. Fails with OperationFailed carrying kIgnoresCreateOnlyText when the second
// write is stored, or the mapped message of a write that failed otherwise.
std::expected<void, S3Error> probe_create_only(const S3Client& c);

} // namespace varnholt::store
