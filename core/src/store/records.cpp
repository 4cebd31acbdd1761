/*
 * Turns listing rows, batch-upload outcomes and upload progress into compact JSON text. Each
 * writer builds a util::Json object, assigns its members one by one and hands the object to
 * util::json_compact. file_info_json stays separate so that callers can use the object itself
 * before it becomes text. write_status flattens a row's lock state into the same object, and the
 * outcome factories fill only the members that write_batch_entry_outcome writes for their kind.
 */
#include "store/records.h"

#include <type_traits>

namespace varnholt::store {

namespace {

using util::Json;

// An absent optional becomes JSON null rather than an omitted member, so both locked variants
// always carry expires_at.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The members go into the caller's object, not a nested one. "status" names the variant, and only
// that variant's members follow: a LockedExpired row gets locked_by and locked_at, but no
// expires_at or lock_type.
void write_status(const FileStatus& status, Json& j) {
    std::visit(
        [&j](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // if constexpr picks one branch per variant type at compile time. The final else takes
            // LockedExpired, the only one of the four variant types left.
            if constexpr (std::is_same_v<S, FileStatus::Available>) {
                j["status"] = "Available";
            } else if constexpr (std::is_same_v<S, FileStatus::LockedByYou>) {
                j["status"] = "LockedByYou";
                j["locked_at"] = s.locked_at;
                j["expires_at"] = optional_text(s.expires_at);
                j["lock_type"] = s.lock_type;
            } else if constexpr (std::is_same_v<S, FileStatus::LockedByOther>) {
                j["status"] = "LockedByOther";
                j["locked_by"] = s.locked_by;
                j["locked_at"] = s.locked_at;
                j["expires_at"] = optional_text(s.expires_at);
                j["lock_type"] = s.lock_type;
            } else {
                j["status"] = "LockedExpired";
                j["locked_by"] = s.locked_by;
                j["locked_at"] = s.locked_at;
            }
        },
        status.value);
}

} // namespace

Json file_info_json(const FileInfo& info) {
    Json j = Json::object();
    j["file_id"] = info.file_id;
    j["name"] = info.name;
    j["folder"] = info.folder;
    j["size"] = info.size;
    j["uploaded_by"] = info.uploaded_by;
    j["uploaded_at"] = info.uploaded_at;
    j["version"] = info.version;
    // The status members are written after the seven row members, into the same object.
    write_status(info.status, j);
    return j;
}

std::string write_file_info(const FileInfo& info) {
    return util::json_compact(file_info_json(info));
}

// Each factory fills only the members of its kind and leaves the rest empty or zero.
BatchEntryOutcome BatchEntryOutcome::uploaded(std::string file_id, std::string name,
                                              std::uint64_t size) {
    return {Kind::Uploaded, std::move(file_id), std::move(name), size, {}, {}};
}

BatchEntryOutcome BatchEntryOutcome::blob_reused(std::string file_id, std::string name,
                                                 std::uint64_t size) {
    return {Kind::BlobReused, std::move(file_id), std::move(name), size, {}, {}};
}

BatchEntryOutcome BatchEntryOutcome::skipped_duplicate(std::string file_id, std::string name,
                                                       std::string existing_name) {
    // Size stays 0 here because a duplicate is not written with a size.
    return {Kind::SkippedDuplicate,   std::move(file_id),
            std::move(name),          0,
            std::move(existing_name), {}};
}

// No file_id is set here, because no id was assigned to this file.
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
    // The switch covers every Kind, so this empty view is reached only by a value outside the
    // enum.
    return {};
}

std::string write_batch_entry_outcome(const BatchEntryOutcome& o) {
    using K = BatchEntryOutcome::Kind;
    Json j = Json::object();
    j["kind"] = batch_outcome_kind_text(o.kind);
    // Members are chosen by kind alone, so a member set on an outcome of another kind is not
    // written. For example, a Rejected outcome that carries a file_id still gives only kind, name
    // and reason.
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

std::string write_upload_progress(const UploadProgress& p) {
    Json j = Json::object();
    j["completed"] = p.completed;
    j["total"] = p.total;
    j["current_file"] = p.current_file;
    j["skipped"] = p.skipped;
    j["failed"] = p.failed;
    return util::json_compact(j);
}

} // namespace varnholt::store
