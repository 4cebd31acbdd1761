#include "workflow/file_info.h"

#include <type_traits>

namespace varnholt::workflow {

namespace {

using util::Json;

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
