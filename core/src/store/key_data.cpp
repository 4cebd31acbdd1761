#include "store/key_data.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/manifest.h"
#include "util/diag.h"
#include "util/secret.h"
#include "util/try.h"

namespace varnholt::store {

namespace {

// A read that found nothing is an answer here; any other failure is the caller's to report.
std::expected<std::optional<Bytes>, S3Error> read_if_present(const S3Client& c, const char* key,
                                                             std::uint64_t max_bytes) {
    auto bytes = get_object(c, key, max_bytes);
    if (bytes) {
        return std::optional<Bytes>(std::move(*bytes));
    }
    if (bytes.error().kind == S3Error::Kind::NotFound) {
        return std::optional<Bytes>();
    }
    return std::unexpected(std::move(bytes.error()));
}

bool opens(const Bytes& sealed, const WorkspaceKey& key) {
    auto opened = decrypt_with_key(sealed, key);
    if (!opened) {
        return false;
    }
    util::wipe(*opened);
    return true;
}

// The first keys listed under the prefix (at most `most`; none when there is nothing), held to
// the listing's memory bound: a store that ignores max-keys cannot make one page cost more.
std::expected<std::vector<std::string>, S3Error> first_listed(const S3Client& c, const char* prefix,
                                                              std::uint32_t most) {
    auto page =
        list_objects_page(c, prefix, std::nullopt, most, c.settings().timing.max_list_bytes);
    if (!page) {
        return std::unexpected(S3Error::operation_failed(map_s3_error(page.error())));
    }
    std::vector<std::string> keys;
    for (ListedObject& o : page->objects) {
        if (keys.size() == most) {
            break;
        }
        keys.push_back(std::move(o.key));
    }
    return keys;
}

// Blobs looked at for one long enough to hold a sealed data key, under each prefix.
constexpr std::uint32_t kBlobsTried = 16;

// A blob starts with its data key sealed as a record under the workspace key.
constexpr std::size_t kSealedDataKeyBytes = 24 + 32 + 16;

// Keeps a body's first bytes and stops the transfer there: a store that ignores the range
// would otherwise send the whole blob.
class LeadingBytes final : public BodySink {
  public:
    bool begin(std::optional<std::uint64_t>) override {
        m_bytes.clear();
        return true;
    }
    bool write(std::string_view piece) override {
        const std::size_t room = kSealedDataKeyBytes - m_bytes.size();
        m_bytes.append(piece.substr(0, room));
        return piece.size() <= room;
    }
    std::string failure() const override { return "read no further than the sealed data key"; }
    bool complete() const { return m_bytes.size() == kSealedDataKeyBytes; }
    const Bytes& bytes() const { return m_bytes; }

  private:
    Bytes m_bytes;
};

// The sealed data key at the start of a blob; nullopt when the blob is gone or too short to
// hold one (an empty one answers the range 416): such an object was sealed under no key.
std::expected<std::optional<Bytes>, S3Error> sealed_data_key(const S3Client& c,
                                                             const std::string& key) {
    LeadingBytes sink;
    S3Request request;
    request.method = S3Method::Get;
    request.key = key;
    request.headers.emplace_back("Range", "bytes=0-" + std::to_string(kSealedDataKeyBytes - 1));
    request.max_body = std::numeric_limits<std::uint64_t>::max(); // the sink stops early
    request.body_sink = &sink;
    auto response = c.send(request);
    if (!response && !sink.complete()) {
        const S3Failure& f = response.error();
        if (f.kind == S3Failure::Kind::Service && (f.status == 404 || f.status == 416)) {
            return std::optional<Bytes>();
        }
        return std::unexpected(S3Error::operation_failed(map_s3_error(f)));
    }
    if (!sink.complete()) {
        return std::optional<Bytes>();
    }
    return std::optional<Bytes>(sink.bytes());
}

} // namespace

std::expected<bool, S3Error> key_data_kept(const S3Client& c, const WorkspaceKey& key,
                                           const WorkspaceSalt& salt) {
    const auto stored_salt = VARNHOLT_TRY(read_if_present(c, kSaltKey, kSmallObjectMaxBytes));
    if (!stored_salt || !std::ranges::equal(*stored_salt, salt, [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        })) {
        return false;
    }
    const auto marker = VARNHOLT_TRY(read_if_present(c, kPassphraseCheckKey, kSmallObjectMaxBytes));
    return marker && opens(*marker, key);
}

std::expected<bool, S3Error> holds_sealed_data(const S3Client& c) {
    for (const char* key : {kManifestKey, kPassphraseCheckKey}) {
        auto found = head_object(c, key);
        if (!found || *found) {
            return found;
        }
    }
    // A check-in's staged blob, or the blob it replaced, can outlive the manifest it was for.
    for (const char* prefix : {kBlobPrefix, kStagingPrefix}) {
        if (!VARNHOLT_TRY(first_listed(c, prefix, 1)).empty()) {
            return true;
        }
    }
    return false;
}

std::expected<std::optional<bool>, S3Error> key_opens_sealed_data(const S3Client& c,
                                                                  const WorkspaceKey& key) {
    const auto manifest = VARNHOLT_TRY(read_if_present(c, kManifestKey, kManifestMaxBytes));
    if (manifest) {
        return opens(*manifest, key);
    }
    for (const char* prefix : {kBlobPrefix, kStagingPrefix}) {
        for (const std::string& blob : VARNHOLT_TRY(first_listed(c, prefix, kBlobsTried))) {
            const auto sealed = VARNHOLT_TRY(sealed_data_key(c, blob));
            if (sealed) {
                return opens(*sealed, key);
            }
        }
    }
    return std::optional<bool>();
}

std::expected<void, AppError> keep_key_data(const WorkspaceHandle& ws, const SendGate* gate) {
    if (ws.key_salt == nullptr) {
        return {};
    }
    const bool salt_kept = VARNHOLT_TRY(head_object(ws.client, kSaltKey));
    const bool marker_kept = VARNHOLT_TRY(head_object(ws.client, kPassphraseCheckKey));
    if (salt_kept && marker_kept) {
        return {};
    }
    // Either object gone leaves every member who connects again without the key to what this
    // save and every earlier one sealed. The manifest opened under this key, so the salt it came
    // from and a marker sealed under it are the workspace's own: create-only, so that one a
    // member put there meanwhile is never written over.
    bool someone_else = false;
    const auto put_back = [&](const char* key, const Bytes& body,
                              const char* what) -> std::expected<void, AppError> {
        PutArgs args;
        args.key = key;
        args.body = &body;
        args.condition = Precondition::absent();
        args.gate = gate;
        auto put = put_object(ws.client, args);
        if (!put) {
            return std::unexpected(AppError(std::move(put.error())));
        }
        switch (put->answer) {
        case ConditionalAnswer::Done:
            util::diagf("The workspace's {} was gone from the bucket; put back the one this "
                        "member's key belongs to",
                        what);
            return {};
        case ConditionalAnswer::Refused:
            someone_else = true;
            return {};
        case ConditionalAnswer::Unsupported:
            break;
        }
        return std::unexpected(AppError(S3Error::operation_failed(
            fmt::format("the store did not take the {} back create-only", what))));
    };
    if (!salt_kept) {
        const Bytes salt(reinterpret_cast<const char*>(ws.key_salt->data()), ws.key_salt->size());
        VARNHOLT_TRY(put_back(kSaltKey, salt, "salt"));
    }
    if (!marker_kept) {
        auto sealed = encrypt_with_key(Bytes(kPassphraseMarker), ws.key);
        if (!sealed) {
            return std::unexpected(AppError(std::move(sealed.error())));
        }
        VARNHOLT_TRY(put_back(kPassphraseCheckKey, *sealed, "passphrase marker"));
    }
    if (someone_else && !VARNHOLT_TRY(key_data_kept(ws.client, ws.key, *ws.key_salt))) {
        return std::unexpected(AppError::other(kKeyDataGoneText));
    }
    return {};
}

} // namespace varnholt::store
