#pragma once
// Records the core sends to the page and nowhere else: listing rows, the per-file outcomes of a
// batch upload and its progress. Written as compact JSON, members in the order declared here;
// nothing reads them back.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/json.h"

namespace varnholt::store {

// The lock state of a listing row. Times are listing time texts (RFC 3339 ending in "+00:00"),
// lock types the display texts "Timed" / "Indefinite"; the listing prepares both.
struct FileStatus {
    struct Available {
        bool operator==(const Available&) const = default;
    };
    struct LockedByYou {
        std::string locked_at;
        std::optional<std::string> expires_at; // written as null when absent
        std::string lock_type;
        bool operator==(const LockedByYou&) const = default;
    };
    struct LockedByOther {
        std::string locked_by;
        std::string locked_at;
        std::optional<std::string> expires_at; // written as null when absent
        std::string lock_type;
        bool operator==(const LockedByOther&) const = default;
    };
    struct LockedExpired {
        std::string locked_by;
        std::string locked_at;
        bool operator==(const LockedExpired&) const = default;
    };
    std::variant<Available, LockedByYou, LockedByOther, LockedExpired> value;
    bool operator==(const FileStatus&) const = default;
};

// One row of list_files.
struct FileInfo {
    std::string file_id;
    std::string name;
    std::string folder; // "" is the root
    std::uint64_t size = 0;
    std::string uploaded_by;
    std::string uploaded_at; // listing time text
    std::uint32_t version = 0;
    FileStatus status;
    bool operator==(const FileInfo&) const = default;
};

// One flat object: the seven members above, "status" with the variant name ("Available",
// "LockedByYou", "LockedByOther", "LockedExpired"), then that variant's members.
util::Json file_info_json(const FileInfo& info);
std::string write_file_info(const FileInfo& info);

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

} // namespace varnholt::store
