#include "maintenance/garbage_collect.h"

#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "maintenance/ages.h"
#include "runtime/limited.h"
#include "store/layout.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "util/diag.h"
#include "util/try.h"
#include "workflow/blob_repair.h"

namespace varnholt::maintenance {

using store::AppError;

namespace {

// What check-ins left under staging/ (staged new blobs and old ones kept aside), by the listed
// file they were left for. Any of them may be the only copy of its file's listed content: a
// check-in that died after putting its own blob in place and before saving the manifest left it
// in the kept one, and one whose save landed late after a copy back, in the staged one. They go
// only once the file's blob holds the listed content, as found or once put back.
using KeptBlobs = std::map<std::string, std::vector<store::ListedObject>>;

} // namespace

bool is_orphan_blob(const std::unordered_set<std::string>& referenced, util::UtcTime now,
                    const store::ListedObject& object) {
    if (referenced.contains(object.key) || !object.last_modified) {
        return false;
    }
    return whole_seconds_between(now, *object.last_modified) > kOrphanGraceSeconds;
}

std::expected<std::uint32_t, AppError> garbage_collect(const session::Connection& connection) {
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    // A missing manifest reads as an empty one, which would make every blob an orphan. Without a
    // manifest nothing says which blobs are garbage, and they may be the last copies of the data.
    if (manifest.files.empty()) {
        auto exists = VARNHOLT_TRY(store::head_object(connection.client(), store::kManifestKey));
        if (!exists) {
            return 0u;
        }
    }
    std::unordered_set<std::string> referenced;
    referenced.reserve(manifest.files.size());
    for (const auto& [file_id, entry] : manifest.files) {
        referenced.insert(store::blob_object_key(file_id));
    }

    auto listed = VARNHOLT_TRY(store::list_object_keys(connection.client(), store::kBlobPrefix));
    // What check-ins left under staging keys: their new blobs are copied in place by then, or
    // were never committed; the blob a commit replaced is kept only until its save is confirmed.
    auto staged = VARNHOLT_TRY(store::list_object_keys(connection.client(), store::kStagingPrefix));
    listed.insert(listed.end(), std::make_move_iterator(staged.begin()),
                  std::make_move_iterator(staged.end()));
    const util::UtcTime now = connection.workspace().clock();
    std::vector<std::string> orphans;
    KeptBlobs kept;
    for (const store::ListedObject& object : listed) {
        if (!is_orphan_blob(referenced, now, object)) {
            continue;
        }
        if (auto file_id = store::staged_file_id(object.key);
            file_id && manifest.files.contains(*file_id)) {
            kept[*file_id].push_back(object);
        } else {
            orphans.push_back(object.key);
        }
    }
    // Those whose file's blob holds the listed content, as found or once put back, go as the
    // repair's last step; the others stay for a later collection.
    std::uint32_t deleted = 0;
    for (const auto& [file_id, blobs] : kept) {
        (void)workflow::restore_listed_blob(connection, file_id, blobs,
                                            store::BusyWorkspace::Refuse, &deleted);
    }
    if (orphans.empty()) {
        return deleted;
    }

    std::vector<std::optional<store::S3Error>> failures(orphans.size());
    runtime::for_each_limited(
        orphans, kGcDeletesInFlight, [&](const std::string& key, std::size_t i) {
            if (auto done = store::delete_object(connection.client(), key); !done) {
                failures[i] = std::move(done.error());
            }
        });
    for (std::size_t i = 0; i < orphans.size(); ++i) {
        if (failures[i]) {
            util::diagf("GC: failed to delete orphan {}: {}", orphans[i], failures[i]->display());
        } else {
            ++deleted;
        }
    }
    util::diagf("GC: deleted {} orphaned blobs", deleted);
    return deleted;
}

} // namespace varnholt::maintenance
