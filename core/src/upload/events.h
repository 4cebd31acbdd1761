#pragma once
// The two events of a batch upload. Delivery is best effort: a sink that fails (throws) changes
// nothing about the upload, and without a sink nothing is sent.
#include <string>

#include "app/services.h"
#include "store/records.h"

namespace varnholt::upload {

inline constexpr const char* kUploadProgressEvent = "upload_progress";
inline constexpr const char* kBatchOutcomeEvent = "upload_batch_outcome";

void emit_upload_progress(app::EventSink* events, const std::string& event_name,
                          const store::UploadProgress& progress);
void emit_batch_outcome(app::EventSink* events, const store::BatchEntryOutcome& outcome);

} // namespace varnholt::upload
