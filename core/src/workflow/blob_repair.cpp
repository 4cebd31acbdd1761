/*
 * Finds the objects that check-ins left under the staging prefix for one file, deletes them a few
 * at a time, and puts the file's listed content back into its blob from one of them. The restore
 * does its slow reads outside the manifest transaction: it checks the blob and then each kept
 * object against the entry's size and checksum. Inside the transaction it only re-checks that the
 * entry and the blob's ETag are unchanged, then copies conditionally on the source's ETag. Kept
 * objects are deleted only once the blob holds the listed content or the file is unlisted.
 */
#include "workflow/blob_repair.h"

#include <atomic>
#include <optional>

#include "runtime/limited.h"
#include "store/layout.h"
#include "store/manifest.h"
#include "util/diag.h"
#include "util/try.h"
#include "workflow/blob_download.h"

namespace varnholt::workflow {

namespace {

constexpr std::size_t kKeptDeletesInFlight = 8;

std::uint32_t delete_kept(const store::S3Client& client,
                          const std::vector<store::ListedObject>& kept) {
    // Atomic because up to kKeptDeletesInFlight deletes run at a time and each may count.
    std::atomic<std::uint32_t> deleted{0};
    runtime::for_each_limited(kept, kKeptDeletesInFlight,
                              [&](const store::ListedObject& object, std::size_t) {
                                  // A failed delete is only logged and not counted, so callers can
                                  // compare the count with kept.size().
                                  if (auto gone = store::delete_object(client, object.key); !gone) {
                                      util::diagf("Failed to delete kept blob {}: {}", object.key,
                                                  gone.error().display());
                                  } else {
                                      ++deleted;
                                  }
                              });
    return deleted.load();
}

// Uploader and stamp are ignored: only version, size and checksum decide whether the listed
// content is still the one checked.
bool same_content(const store::FileEntry& a, const store::FileEntry& b) {
    return a.version == b.version && a.size == b.size && a.checksum_sha256 == b.checksum_sha256;
}

} // namespace

std::expected<std::vector<store::ListedObject>, store::AppError>
list_kept_blobs(const session::Connection& connection, const std::string& file_id) {
    auto staged = VARNHOLT_TRY(
        store::list_object_keys(connection.client(), store::staging_object_key(file_id, "")));
    std::vector<store::ListedObject> kept;
    for (store::ListedObject& object : staged) {
        // The listing is filtered so that only objects whose key names this very file are kept.
        if (store::staged_file_id(object.key) == file_id) {
            kept.push_back(std::move(object));
        }
    }
    return kept;
}

std::uint32_t discard_kept_blobs(const session::Connection& connection,
                                 const std::vector<store::ListedObject>& kept) {
    return delete_kept(connection.client(), kept);
}

bool restore_listed_blob(const session::Connection& connection, const std::string& file_id,
                         const std::vector<store::ListedObject>& kept, store::BusyWorkspace busy,
                         std::uint32_t* deleted) {
    std::uint32_t none = 0;
    // Without a caller's counter, count binds to a local, so delete_all can always add to it.
    std::uint32_t& count = deleted != nullptr ? *deleted : none;
    if (kept.empty()) {
        return true;
    }
    const store::S3Client& client = connection.client();
    auto manifest = store::fetch_manifest(connection.workspace());
    if (!manifest) {
        // Without the manifest nothing is checked and nothing is deleted.
        return false;
    }
    auto it = (*manifest)->files.find(file_id);
    const auto delete_all = [&] {
        const std::uint32_t gone = delete_kept(client, kept);
        count += gone;
        // True only when every kept object was deleted.
        return gone == kept.size();
    };
    if (it == (*manifest)->files.end()) {
        return delete_all();
    }
    const store::FileEntry entry = it->second;
    const std::string blob = store::blob_object_key(file_id);
    // The slow part, a whole blob or more on the wire, happens before the lock is taken.
    // The blob's version as checked: its answer's ETag, or where the read broke off before the
    // answer was whole (a blob too long for the listed content), the ETag looked up first.
    auto looked_up = store::head_object_etag(client, blob);
    if (!looked_up) {
        return false;
    }
    std::string blob_etag;
    if (blob_holds(client, connection.key(), blob, entry.size, entry.checksum_sha256, &blob_etag)) {
        // The blob already holds the content, so the kept objects are only removed.
        return delete_all();
    }
    // If the read broke off before an ETag came, the earlier HEAD's is used; a missing blob gives
    // "", so the check under the lock then requires the blob to still be absent.
    if (blob_etag.empty()) {
        blob_etag = looked_up->value_or(std::string());
    }
    std::optional<store::ListedObject> source;
    for (const store::ListedObject& object : kept) {
        std::string etag;
        // A candidate also needs an ETag, since the copy is made conditional on it.
        if (blob_holds(client, connection.key(), object.key, entry.size, entry.checksum_sha256,
                       &etag) &&
            !etag.empty()) {
            source =
                store::ListedObject{object.key, object.last_modified, std::move(etag), object.size};
            break;
        }
    }
    if (!source) {
        return false;
    }
    bool restored = false;
    auto done = store::run_manifest_transaction(
        connection.workspace(),
        [&](store::Manifest& current, const store::LeasedWriter& writer)
            -> std::expected<store::ManifestChange, store::AppError> {
            // Reset on every run, as the transaction may call this more than once.
            restored = false;
            auto now = current.files.find(file_id);
            if (now == current.files.end() || !same_content(now->second, entry)) {
                return store::ManifestChange::NothingToSave; // committed anew meanwhile
            }
            auto in_place = VARNHOLT_TRY(store::head_object_etag(client, blob));
            if (in_place.value_or(std::string()) != blob_etag) {
                return store::ManifestChange::NothingToSave; // written since it was checked
            }
            // The copy lands only while the source still has the checked ETag; any answer other
            // than Done leaves restored false.
            auto copied = VARNHOLT_TRY(writer.copy(
                {source->key, blob, store::Precondition::matches(source->etag), nullptr}));
            restored = copied.answer == store::ConditionalAnswer::Done;
            // The manifest is never changed; the transaction serves only as the lock.
            return store::ManifestChange::NothingToSave;
        },
        busy);
    // Busy, failed, or changed meanwhile: the kept objects stay for a later attempt.
    if (!done.saved() || !restored) {
        util::diagf("Kept blobs of {} left for later: {}", file_id,
                    done.saved() ? std::string("changed meanwhile")
                                 : done.result().error().display());
        return false;
    }
    util::diagf("Restored {} from {}", blob, source->key);
    // Deleted only now, so that a copy from one of them arriving late finds nothing.
    return delete_all();
}

bool restore_listed_blob(const session::Connection& connection, const std::string& file_id) {
    auto kept = list_kept_blobs(connection, file_id);
    // A failed listing answers false, and the workspace being busy is refused.
    return kept && restore_listed_blob(connection, file_id, *kept);
}

} // namespace varnholt::workflow
