#pragma once
// The rows list_files sends to the page, written as compact JSON with members in the order
// declared here; nothing reads them back.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/json.h"

namespace varnholt::workflow {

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

} // namespace varnholt::workflow
