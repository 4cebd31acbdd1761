#pragma once
// Whether the storage service honours conditional writes. Check-out locks are exclusive only
// because the lock object is written with If-None-Match "*", so a service that stores a second
// such write of one key would let two users hold the same file; and a manifest save is refused
// once another client saved in between only because it carries If-Match, so a service that
// stores a write with a stale If-Match lets a late save undo a teammate's change; and a check-in
// or a collection copies a blob into place only while its source is the one checked
// (x-amz-copy-source-if-match), so a service that copies anyway lets a late copy overwrite a
// teammate's version.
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

inline constexpr const char* kIgnoresCopyConditionText =
    "This storage service ignores conditional copies (x-amz-copy-source-if-match), so a late copy "
    "could overwrite a teammate's version. Use a service or version that supports conditional "
    "writes.";

// On ".varnholt/.connection-test-<random>" (a name of this run's own, so that two probes at once
// never judge each other's writes): a create-only write; a write with an If-Match that no version
// of the object carries, and a second create-only write, each of which must be refused with HTTP
// 412; then a copy of the object made with an x-amz-copy-source-if-match that it does not carry,
// which must be refused with 412 as well. A condition answered 501 (not implemented) is refused
// like one that was ignored: the program never writes without a condition it relies on. Then
// deletes both objects, whatever happened; a failed delete is ignored. Fails with
// OperationFailed carrying kIgnoresCreateOnlyText, kIgnoresIfMatchText or
// kIgnoresCopyConditionText, or the mapped message of a request that failed otherwise.
std::expected<void, S3Error> probe_conditional_writes(const S3Client& c);

} // namespace varnholt::store
