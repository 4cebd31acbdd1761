#pragma once
// Putting a file's listed content back into its blob (.varnholt/files/<id>) from the objects
// that check-ins left for it under .varnholt/staging/: a staged new blob or a kept previous one. A
// check-in killed between putting its blob in place and saving, one whose copy back failed, or
// one whose staged object could not be deleted, leaves the listed content only there, and peers
// read only the file's own blob.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"
#include "store/manifest_lock.h"
#include "store/s3_client.h"

namespace varnholt::workflow {

// What check-ins left under staging/ for the file (staged and kept objects), as listed. Errors:
// the listing's.
std::expected<std::vector<store::ListedObject>, store::AppError>
list_kept_blobs(const session::Connection& connection, const std::string& file_id);

// Deletes them (failures only noted in the diagnostics); the count deleted.
std::uint32_t discard_kept_blobs(const session::Connection& connection,
                                 const std::vector<store::ListedObject>& kept);

// Whether the file's blob holds the listed content and every one of `kept` is gone once this
// returns, putting the content back from one of them where the blob does not hold it: the blobs are
// read and checked outside the manifest lock; under it only the entry (unchanged since) and the
// blob's ETag (as checked) are looked at again, and the kept blob is copied only while it still
// carries the ETag it was checked with, and only while the lock's lease has time left. Once the
// listed content is in place the kept blobs are deleted, so that a copy from one of them that
// arrives late copies nothing. A file no longer listed needs none of them. False: no kept blob
// holds the listed content, the entry or the blob changed meanwhile, the workspace was busy or a
// request failed (nothing deleted), or a delete failed (a copy from that object may still land).
// `deleted` (if given) is increased by the kept blobs deleted.
bool restore_listed_blob(const session::Connection& connection, const std::string& file_id,
                         const std::vector<store::ListedObject>& kept,
                         store::BusyWorkspace busy = store::BusyWorkspace::Refuse,
                         std::uint32_t* deleted = nullptr);

// restore_listed_blob with the file's kept blobs as listed now (none: nothing to do). False also
// when the listing fails.
bool restore_listed_blob(const session::Connection& connection, const std::string& file_id);

} // namespace varnholt::workflow
