#include "upload/events.h"

namespace varnholt::upload {

// Writing the payload sits inside the try too: a name the JSON writer refuses must not end the
// step that reports it.
void emit_upload_progress(app::EventSink* events, const std::string& event_name,
                          const store::UploadProgress& progress) {
    if (events == nullptr) {
        return;
    }
    try {
        events->emit(event_name, store::write_upload_progress(progress));
    } catch (...) { // NOLINT(bugprone-empty-catch): a lost event never changes the upload
    }
}

void emit_batch_outcome(app::EventSink* events, const store::BatchEntryOutcome& outcome) {
    if (events == nullptr) {
        return;
    }
    try {
        events->emit(kBatchOutcomeEvent, store::write_batch_entry_outcome(outcome));
    } catch (...) { // NOLINT(bugprone-empty-catch): a lost event never changes the upload
    }
}

} // namespace varnholt::upload
