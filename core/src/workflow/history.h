#pragma once
// Reading a file's lock history back: the lines that check-out, check-in, cancel, force unlock
// and the stale-lock clean-up appended, for the page's history view and its audit export.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.h"
#include "store/lock_records.h"
#include "store/s3_client.h"

namespace varnholt::workflow {

// The entries of .varnholt/lock-history/<file_id>.jsonl in line order; a missing object is an
// empty history, blank and unreadable lines are left out. Errors: "File not found: {id}" for an
// id that cannot name a key (checked_file_id), AppError S3 of the read, AppError Other with the
// UTF-8 decoder's description of the first invalid sequence (then no entries at all).
std::expected<std::vector<store::LockHistoryEntry>, store::AppError>
read_file_history(const store::S3Client& client, std::string_view file_id);

} // namespace varnholt::workflow
