#pragma once
// Putting a file's listed content back into its blob (.varnholt/files/<id>) from the blobs that
// check-ins kept aside for it under .varnholt/staging/. A check-in killed between putting its
// blob in place and saving, or one whose copy back failed, leaves the listed content only there,
// and peers read only the file's own blob.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"
#include "store/manifest_lock.h"
#include "store/s3_client.h"

namespace varnholt::workflow {

// The kept blobs of the file, as listed. Errors: the listing's.
std::expected<std::vector<store::ListedObject>, store::AppError>
list_kept_blobs(const session::Connection& connection, const std::string& file_id);

// Deletes them (failures only noted in the diagnostics); the count deleted.
std::uint32_t discard_kept_blobs(const session::Connection& connection,
                                 const std::vector<store::ListedObject>& kept);

// Whether the file's blob holds the listed content once this returns, putting it back from one
// of `kept` where it does not: the blobs are read and checked outside the manifest lock; under
// it only the entry (unchanged since) and the blob's ETag (as checked) are looked at again, and
// the kept blob is copied only while it still carries the ETag it was checked with, and only
// while the lock's lease has time left. Once the listed content is in place the kept blobs are
// deleted, so that a copy from one of them that arrives late copies nothing. A file no longer
// listed needs none of them. False (nothing deleted): no kept blob holds the listed content, the
// entry or the blob changed meanwhile, the workspace was busy or a request failed. `deleted` (if
// given) is increased by the kept blobs deleted.
bool restore_listed_blob(const session::Connection& connection, const std::string& file_id,
                         const std::vector<store::ListedObject>& kept,
                         store::BusyWorkspace busy = store::BusyWorkspace::Refuse,
                         std::uint32_t* deleted = nullptr);

// restore_listed_blob with the file's kept blobs as listed now (none: nothing to do). False also
// when the listing fails.
bool restore_listed_blob(const session::Connection& connection, const std::string& file_id);

} // namespace varnholt::workflow
