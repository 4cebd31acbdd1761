/*
 * Appends one serialised entry to the file's history object. The event only picks the word in the
 * diagnostic printed when that append fails, and the caller never sees an error.
 */
#include "workflow/history_log.h"

#include "store/layout.h"
#include "util/diag.h"

namespace varnholt::workflow {

namespace {

const char* event_word(HistoryEvent event) {
    switch (event) {
    case HistoryEvent::Lock:
        return "lock";
    case HistoryEvent::Unlock:
        return "unlock";
    case HistoryEvent::CancelCheckout:
        return "cancel-checkout";
    case HistoryEvent::ForceUnlock:
        return "force-unlock";
    }
    // Reached only by a value outside the four enumerators, and the diagnostic then says lock.
    return "lock";
}

} // namespace

void append_history(const store::S3Client& client, const store::LockHistoryEntry& entry,
                    HistoryEvent event) {
    auto line = store::history_entry_json(entry);
    if (!line) {
        return;
    }
    auto appended =
        store::append_object_line(client, store::history_object_key(entry.file_id), *line);
    if (!appended) {
        util::diagf("Failed to record {} history for {}: {}", event_word(event), entry.file_id,
                    appended.error().display());
    }
}

} // namespace varnholt::workflow
