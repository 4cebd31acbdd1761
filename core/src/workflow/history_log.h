#pragma once
// Appending one line to a file's lock history. Best effort everywhere: a failed append becomes
// a diagnostic line, never a failed command.
#include "store/lock_records.h"
#include "store/s3_client.h"

namespace varnholt::workflow {

// Which event the line records; picks the diagnostic text of a failed append:
// "Failed to record {lock|unlock|cancel-checkout|force-unlock} history for {id}: {S3Error}".
enum class HistoryEvent { Lock, Unlock, CancelCheckout, ForceUnlock };

// Serialises the entry (a serialisation failure skips the line silently) and appends it to
// .varnholt/lock-history/<entry.file_id>.jsonl. Never fails.
void append_history(const store::S3Client& client, const store::LockHistoryEntry& entry,
                    HistoryEvent event);

} // namespace varnholt::workflow
