#include "workflow/file_info.h"

#include <type_traits>

namespace varnholt::workflow {

namespace {

using util::Json;

// The seven file members, "status", and at most four members of a lock.
constexpr std::size_t kMaxRowMembers = 12;

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

void write_status(const FileStatus& status, Json& j) {
    std::visit(
        [&j](const auto& s) {
            using S = std::decay_t<decltype(s)>;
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
    // Room for every member at once: growing the members' vector copies each one already there
    // (their keys are const), which at 20,000 rows was most of a listing's time.
    j.get_ref<Json::object_t&>().reserve(kMaxRowMembers);
    j["file_id"] = info.file_id;
    j["name"] = info.name;
    j["folder"] = info.folder;
    j["size"] = info.size;
    j["uploaded_by"] = info.uploaded_by;
    j["uploaded_at"] = info.uploaded_at;
    j["version"] = info.version;
    write_status(info.status, j);
    return j;
}

std::string write_file_info(const FileInfo& info) {
    return util::json_compact(file_info_json(info));
}

} // namespace varnholt::workflow
