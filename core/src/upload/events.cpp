/*
 * Builds batch outcomes and turns outcomes, progress and the end-of-batch summary into compact
 * JSON for the three batch events. Each emit function hands emit_event a lambda that writes the
 * payload, so nothing is written when there is no sink, and any throw is swallowed. The kind texts
 * serve both the outcome's "kind" member and the keys of the finished event's counts, whose array
 * is indexed by the same enum.
 */
#include "upload/events.h"

#include <utility>

#include "util/json.h"

namespace varnholt::upload {

using util::Json;

BatchEntryOutcome BatchEntryOutcome::uploaded(std::string file_id, std::string name,
                                              std::uint64_t size) {
    // Fields go in declaration order: kind, file_id, name, size, existing_name, reason; each
    // factory leaves the members its kind does not write empty or zero.
    return {Kind::Uploaded, std::move(file_id), std::move(name), size, {}, {}};
}

BatchEntryOutcome BatchEntryOutcome::blob_reused(std::string file_id, std::string name,
                                                 std::uint64_t size) {
    return {Kind::BlobReused, std::move(file_id), std::move(name), size, {}, {}};
}

BatchEntryOutcome BatchEntryOutcome::skipped_duplicate(std::string file_id, std::string name,
                                                       std::string existing_name) {
    // A duplicate carries the id of the entry it matched and that entry's name, with size 0, which
    // its payload does not write.
    return {Kind::SkippedDuplicate,   std::move(file_id),
            std::move(name),          0,
            std::move(existing_name), {}};
}

BatchEntryOutcome BatchEntryOutcome::skipped_name_conflict(std::string name) {
    return {Kind::SkippedNameConflict, {}, std::move(name), 0, {}, {}};
}

BatchEntryOutcome BatchEntryOutcome::rejected(std::string name, std::string reason) {
    return {Kind::Rejected, {}, std::move(name), 0, {}, std::move(reason)};
}

BatchEntryOutcome BatchEntryOutcome::failed(std::string name, std::string reason) {
    return {Kind::Failed, {}, std::move(name), 0, {}, std::move(reason)};
}

std::string_view batch_outcome_kind_text(BatchEntryOutcome::Kind kind) {
    using K = BatchEntryOutcome::Kind;
    switch (kind) {
    case K::Uploaded:
        return "uploaded";
    case K::BlobReused:
        return "blob_reused";
    case K::SkippedDuplicate:
        return "skipped_duplicate";
    case K::SkippedNameConflict:
        return "skipped_name_conflict";
    case K::Rejected:
        return "rejected";
    case K::Failed:
        return "failed";
    }
    // Only a value outside the six enumerators gets here, giving an empty kind text.
    return {};
}

std::string write_batch_entry_outcome(const BatchEntryOutcome& o) {
    using K = BatchEntryOutcome::Kind;
    Json j = Json::object();
    j["kind"] = batch_outcome_kind_text(o.kind);
    // Each kind sets only its own members, so the payload never carries the empty fields the
    // factories left behind.
    switch (o.kind) {
    case K::Uploaded:
    case K::BlobReused:
        j["file_id"] = o.file_id;
        j["name"] = o.name;
        j["size"] = o.size;
        break;
    case K::SkippedDuplicate:
        j["file_id"] = o.file_id;
        j["name"] = o.name;
        j["existing_name"] = o.existing_name;
        break;
    case K::SkippedNameConflict:
        j["name"] = o.name;
        break;
    case K::Rejected:
    case K::Failed:
        j["name"] = o.name;
        j["reason"] = o.reason;
        break;
    }
    return util::json_compact(j);
}

namespace {

// Shared by write_upload_progress and write_batch_finished, so the finished event's "progress" has
// the same shape as an upload_progress payload.
Json progress_value(const UploadProgress& p) {
    Json j = Json::object();
    j["completed"] = p.completed;
    j["total"] = p.total;
    j["current_file"] = p.current_file;
    j["skipped"] = p.skipped;
    j["failed"] = p.failed;
    return j;
}

// Writing the payload sits inside the try too: a name the JSON writer refuses must not end the
// step that reports it.
template <typename Write>
void emit_event(session::EventSink* events, const std::string& event_name, Write write) {
    // With no sink, write() is never called and no JSON is built.
    if (events == nullptr) {
        return;
    }
    try {
        events->emit(event_name, write());
    } catch (...) { // NOLINT(bugprone-empty-catch): a lost event never changes the upload
    }
}

} // namespace

std::string write_upload_progress(const UploadProgress& p) {
    return util::json_compact(progress_value(p));
}

std::string write_batch_finished(const UploadProgress& last, const BatchCounts& counts,
                                 const std::optional<std::string>& error, std::uint32_t running) {
    Json by_kind = Json::object();
    // Walks indices 0 to 5, each cast to Kind, so the counts array's index order must match the
    // enum's: counts[1] becomes the "blob_reused" member, counts[4] the "rejected" one.
    for (std::size_t kind = 0; kind < counts.size(); ++kind) {
        by_kind[std::string(batch_outcome_kind_text(static_cast<BatchEntryOutcome::Kind>(kind)))] =
            counts[kind];
    }
    Json j = Json::object();
    j["progress"] = progress_value(last);
    j["counts"] = std::move(by_kind);
    // A missing error is written as JSON null, so "error" is present in every finished payload.
    j["error"] = error ? Json(*error) : Json(nullptr);
    j["running"] = running;
    return util::json_compact(j);
}

void emit_upload_progress(session::EventSink* events, const std::string& event_name,
                          const UploadProgress& progress) {
    // The lambda captures progress by reference and runs inside emit_event, before this call
    // returns.
    emit_event(events, event_name, [&] { return write_upload_progress(progress); });
}

void emit_batch_outcome(session::EventSink* events, const BatchEntryOutcome& outcome) {
    // The outcome's event name is fixed, while progress takes its name from the caller.
    emit_event(events, kBatchOutcomeEvent, [&] { return write_batch_entry_outcome(outcome); });
}

void emit_batch_finished(session::EventSink* events, const UploadProgress& last,
                         const BatchCounts& counts, const std::optional<std::string>& error,
                         std::uint32_t running) {
    emit_event(events, kBatchFinishedEvent,
               [&] { return write_batch_finished(last, counts, error, running); });
}

} // namespace varnholt::upload
