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
#include "workflow/blob_download.h"

namespace varnholt::maintenance {

using store::AppError;

namespace {

// Old blobs kept aside by check-ins, by the listed file they were kept for. Any of them may be
// the only copy of its file's listed content: a check-in that died after putting its own blob in
// place and before saving the manifest left it there.
using KeptBlobs = std::map<std::string, std::vector<std::string>>;

// Puts the listed content back where a kept blob still holds it, and returns the kept blobs that
// may go: those of files whose own blob holds the listed content, as found or once copied back.
// It runs under the manifest lock, so that no commit puts a blob in place meanwhile; a busy
// workspace keeps them all for a later collection.
std::unordered_set<std::string> repair_from_kept(const session::Connection& connection,
                                                 const KeptBlobs& kept) {
    std::unordered_set<std::string> settled;
    const store::S3Client& client = connection.client();
    const auto repair =
        [&](store::Manifest& manifest) -> std::expected<store::ManifestChange, AppError> {
        settled.clear();
        for (const auto& [file_id, keys] : kept) {
            auto it = manifest.files.find(file_id);
            if (it == manifest.files.end()) {
                settled.insert(keys.begin(), keys.end());
                continue;
            }
            const store::FileEntry& entry = it->second;
            const std::string blob = store::blob_object_key(file_id);
            const auto holds = [&](const std::string& key) {
                return workflow::blob_holds(client, connection.key(), key, entry.size,
                                            entry.checksum_sha256);
            };
            bool in_place = holds(blob);
            for (auto key = keys.begin(); !in_place && key != keys.end(); ++key) {
                if (!holds(*key)) {
                    continue;
                }
                if (auto copied = store::copy_object(client, *key, blob); !copied) {
                    util::diagf("GC: failed to restore {} from {}: {}", blob, *key,
                                copied.error().display());
                    break;
                }
                util::diagf("GC: restored {} from {}", blob, *key);
                in_place = true;
            }
            if (in_place) {
                settled.insert(keys.begin(), keys.end());
            }
        }
        return store::ManifestChange::NothingToSave;
    };
    if (auto done = store::run_manifest_transaction(connection.workspace(), repair); !done) {
        util::diagf("GC: kept blobs left for later: {}", done.error().display());
        settled.clear();
    }
    return settled;
}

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
        if (auto file_id = store::kept_blob_file_id(object.key);
            file_id && manifest.files.contains(*file_id)) {
            kept[*file_id].push_back(object.key);
        } else {
            orphans.push_back(object.key);
        }
    }
    if (!kept.empty()) {
        for (const std::string& key : repair_from_kept(connection, kept)) {
            orphans.push_back(key);
        }
    }
    if (orphans.empty()) {
        return 0u;
    }

    std::vector<std::optional<store::S3Error>> failures(orphans.size());
    runtime::for_each_limited(
        orphans, kGcDeletesInFlight, [&](const std::string& key, std::size_t i) {
            if (auto done = store::delete_object(connection.client(), key); !done) {
                failures[i] = std::move(done.error());
            }
        });
    std::uint32_t deleted = 0;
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
