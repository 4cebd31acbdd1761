#pragma once
// The two events of a batch upload and their payloads, written as compact JSON with members in
// the order declared here (nothing reads them back). Delivery is best effort: a sink that fails
// (throws) changes nothing about the upload, and without a sink nothing is sent.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/services.h"

namespace varnholt::upload {

inline constexpr const char* kUploadProgressEvent = "upload_progress";
inline constexpr const char* kBatchOutcomeEvent = "upload_batch_outcome";
inline constexpr const char* kBatchFinishedEvent = "upload_batch_finished";

// One file's result in a batch upload, the payload of "upload_batch_outcome". Only the members
// of its kind are written: uploaded / blob_reused {file_id, name, size}, skipped_duplicate
// {file_id, name, existing_name}, skipped_name_conflict {name}, rejected / failed {name, reason}.
struct BatchEntryOutcome {
    enum class Kind {
        Uploaded,
        BlobReused,
        SkippedDuplicate,
        SkippedNameConflict,
        Rejected,
        Failed
    };
    Kind kind = Kind::Failed;
    std::string file_id;
    std::string name;
    std::uint64_t size = 0;
    std::string existing_name;
    std::string reason;

    static BatchEntryOutcome uploaded(std::string file_id, std::string name, std::uint64_t size);
    static BatchEntryOutcome blob_reused(std::string file_id, std::string name, std::uint64_t size);
    static BatchEntryOutcome skipped_duplicate(std::string file_id, std::string name,
                                               std::string existing_name);
    static BatchEntryOutcome skipped_name_conflict(std::string name);
    static BatchEntryOutcome rejected(std::string name, std::string reason);
    static BatchEntryOutcome failed(std::string name, std::string reason);
    bool operator==(const BatchEntryOutcome&) const = default;
};

// "uploaded", "blob_reused", "skipped_duplicate", "skipped_name_conflict", "rejected", "failed".
std::string_view batch_outcome_kind_text(BatchEntryOutcome::Kind kind);
// Compact JSON, "kind" first.
std::string write_batch_entry_outcome(const BatchEntryOutcome& outcome);

// The payload of "upload_progress".
struct UploadProgress {
    std::uint32_t completed = 0;
    std::uint32_t total = 0;
    std::string current_file;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    bool operator==(const UploadProgress&) const = default;
};

// Compact JSON: completed, total, current_file, skipped, failed.
std::string write_upload_progress(const UploadProgress& progress);

// How many outcomes of each kind a batch sent, indexed by BatchEntryOutcome::Kind.
using BatchCounts = std::array<std::uint32_t, 6>;

// The payload of "upload_batch_finished", sent once by a batch that has ended (committed,
// cancelled or failed) after its first progress event: {"progress": its last progress,
// "counts": {kind text: count} over the six kinds, "error": the text the batch failed with or
// null, "running": how many batches of the same connection still run}. A page loaded anew while
// the batch ran learns its end from it alone.
std::string write_batch_finished(const UploadProgress& last, const BatchCounts& counts,
                                 const std::optional<std::string>& error, std::uint32_t running);

void emit_upload_progress(session::EventSink* events, const std::string& event_name,
                          const UploadProgress& progress);
void emit_batch_outcome(session::EventSink* events, const BatchEntryOutcome& outcome);
void emit_batch_finished(session::EventSink* events, const UploadProgress& last,
                         const BatchCounts& counts, const std::optional<std::string>& error,
                         std::uint32_t running);

} // namespace varnholt::upload
