/*
 * Implements place_blob: a create-only put first, then a check of whatever already sits at the
 * key, and a plain put only when that check fails.
 */
#include "upload/blob_store.h"

#include "store/layout.h"
#include "util/try.h"
#include "workflow/blob_download.h"

namespace varnholt::upload {

std::expected<BlobPlacement, BlobFailure> place_blob(const store::S3Client& client,
                                                     const store::WorkspaceKey& key,
                                                     const std::string& file_id,
                                                     workflow::SealedFile& file) {
    const std::string blob_key = store::blob_object_key(file_id);
    const store::ConditionalAnswer created = VARNHOLT_TRY(file.store_if_absent(client, blob_key));
    if (created == store::ConditionalAnswer::Done) {
        return BlobPlacement::Stored;
    }
    std::string head;
    if (workflow::blob_holds(client, key, blob_key, file.size(), file.checksum(), nullptr, &head)) {
        // The header read back equals this file's own sealed header only when the object is this
        // same put's write, so a Refused answer with a matching header counts as Stored; with any
        // other header, or any answer other than Done or Refused, a blob that holds the content is
        // Reused.
        return created == store::ConditionalAnswer::Refused && head == file.sealed_header()
                   ? BlobPlacement::Stored
                   : BlobPlacement::Reused;
    }
    // Reached when the key's object could not be read or holds other content; the plain put
    // overwrites it, and a failed put returns its failure.
    VARNHOLT_TRY(file.store(client, blob_key));
    return BlobPlacement::Stored;
}

} // namespace varnholt::upload
