#include "store/key_data.h"

#include <algorithm>
#include <optional>

#include "store/layout.h"
#include "util/secret.h"
#include "util/try.h"

namespace varnholt::store {

namespace {

// A read that found nothing is an answer here; any other failure is the caller's to report.
std::expected<std::optional<Bytes>, S3Error> read_if_present(const S3Client& c, const char* key) {
    auto bytes = get_object(c, key, kSmallObjectMaxBytes);
    if (bytes) {
        return std::optional<Bytes>(std::move(*bytes));
    }
    if (bytes.error().kind == S3Error::Kind::NotFound) {
        return std::optional<Bytes>();
    }
    return std::unexpected(std::move(bytes.error()));
}

} // namespace

std::expected<bool, S3Error> key_data_kept(const S3Client& c, const WorkspaceKey& key,
                                           const WorkspaceSalt& salt) {
    const auto stored_salt = VARNHOLT_TRY(read_if_present(c, kSaltKey));
    if (!stored_salt || !std::ranges::equal(*stored_salt, salt, [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        })) {
        return false;
    }
    const auto marker = VARNHOLT_TRY(read_if_present(c, kPassphraseCheckKey));
    if (!marker) {
        return false;
    }
    auto opened = decrypt_with_key(*marker, key);
    if (!opened) {
        return false;
    }
    util::wipe(*opened);
    return true;
}

std::expected<bool, S3Error> holds_sealed_data(const S3Client& c) {
    for (const char* key : {kManifestKey, kPassphraseCheckKey}) {
        auto found = head_object(c, key);
        if (!found || *found) {
            return found;
        }
    }
    auto blobs = list_objects_page(c, kBlobPrefix, std::nullopt, 1);
    if (!blobs) {
        return std::unexpected(S3Error::operation_failed(map_s3_error(blobs.error())));
    }
    return !blobs->objects.empty();
}

} // namespace varnholt::store
