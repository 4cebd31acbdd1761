#pragma once
// Putting a file's sealed blob at .varnholt/files/<file_id>, reusing one already there only when
// it really holds this content: a blob key is not tied to its content (check-in rewrites it, a
// failed delete leaves an old blob behind), so presence alone proves nothing.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "store/bytes.h"
#include "store/errors.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "workflow/sealed_file.h"

namespace varnholt::upload {

enum class BlobPlacement {
    Stored, // sealed and written now
    Reused, // the stored blob opened with this key and held exactly this content
};

// Why the blob could not be placed: the file failed to be read again (or changed), or the write
// failed after its attempts.
using BlobFailure = workflow::StoreFailure;

// Puts the blob create-only, so a new id (nearly every upload) costs one request. Only when the
// key already holds an object is it read (one attempt): if it opens and its content has the
// file's checksum, it is reused, or kept as stored when it is this file's own put whose answer
// was lost; anything else (unreadable, another content) is replaced by a plain put. Where the
// store does not implement create-only writes, the read comes first and then the plain put.
std::expected<BlobPlacement, BlobFailure> place_blob(const store::S3Client& client,
                                                     const store::WorkspaceKey& key,
                                                     const std::string& file_id,
                                                     workflow::SealedFile& file);

} // namespace varnholt::upload
