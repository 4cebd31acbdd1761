#pragma once
// The file listing: one row per manifest entry with the lock state found in the bucket, and on
// the way the removal of every expired lock object, so an expired check-out frees its file as
// soon as anyone lists the workspace.
#include <expected>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/errors.h"
#include "workflow/file_info.h"

namespace varnholt::workflow {

// Rows in no defined order, times judged by the connection's clock. Lock objects that cannot be
// read or are not lock records count as no lock in the rows; the sweep deletes a lock object only
// where a read just before finds an expired lock, and only while it still carries that ETag.
// Errors: the manifest fetch's AppError (it wins when both fail), else AppError S3
// OperationFailed of the lock listing.
std::expected<std::vector<FileInfo>, store::AppError>
list_file_rows(const session::Connection& connection);

} // namespace varnholt::workflow
