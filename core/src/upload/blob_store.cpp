#include "upload/blob_store.h"

#include "store/blob_stream.h"
#include "store/layout.h"
#include "store/names.h"
#include "workflow/object_keys.h"

namespace varnholt::upload {

namespace {

bool holds_content(const store::S3Client& client, const store::WorkspaceKey& key,
                   const std::string& blob_key, std::uint64_t size, std::string_view checksum) {
    // A blob of any other length cannot hold this content: it is not read past that length.
    auto sealed = store::get_object(client, blob_key, store::sealed_blob_size(size), 1);
    if (!sealed) {
        return false;
    }
    auto plain = store::decrypt_blob(*sealed, key);
    // Drop the sealed copy before hashing: with eight files in flight every copy counts.
    store::Bytes().swap(*sealed);
    return plain && store::sha256_hex(*plain) == checksum;
}

} // namespace

std::expected<BlobPlacement, BlobFailure> place_blob(const store::S3Client& client,
                                                     const store::WorkspaceKey& key,
                                                     const std::string& file_id,
                                                     workflow::SealedFile& file) {
    const std::string blob_key = store::blob_object_key(file_id);
    if (holds_content(client, key, blob_key, file.size(), file.checksum())) {
        return BlobPlacement::Reused;
    }
    if (auto stored = file.store(client, blob_key); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    return BlobPlacement::Stored;
}

} // namespace varnholt::upload
