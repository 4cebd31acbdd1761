#pragma once
// A commit refused because the bucket lost what its files need (their key data, the file list):
// nothing of it was saved, and the refusal says nothing was written, so the blobs stored for it
// are deleted again. Any other outcome keeps them: a save in doubt may still list them, and a
// blob reused from the bucket was never this upload's to delete.
#include <string>
#include <vector>

#include "store/key_data.h"
#include "store/manifest_lock.h"
#include "store/s3_client.h"

namespace varnholt::upload {

inline void discard_blobs_of_refused_commit(const store::S3Client& client,
                                            const store::TransactionOutcome& committed,
                                            const std::vector<std::string>& stored_blob_keys) {
    if (committed.saved() || committed.kind == store::TransactionOutcome::Kind::InDoubt ||
        !committed.error) {
        return;
    }
    const std::string refusal = committed.error->display();
    if (refusal != store::kKeyDataGoneText && refusal != store::kManifestMissingText) {
        return;
    }
    for (const std::string& key : stored_blob_keys) {
        (void)store::delete_object(client, key);
    }
}

} // namespace varnholt::upload
