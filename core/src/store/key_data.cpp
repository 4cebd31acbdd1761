#include "store/key_data.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/blob_stream.h"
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

bool same_salt(const Bytes& stored, const WorkspaceSalt& salt) {
    return std::ranges::equal(
        stored, salt, [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool opens(const Bytes& sealed, const WorkspaceKey& key) {
    auto opened = decrypt_with_key(sealed, key);
    if (!opened) {
        return false;
    }
    util::wipe(*opened);
    return true;
}

// Pages looked through, and blobs read (72 bytes each), by one search of the bucket: objects
// too short to be sealed cost nothing, so only planted objects of a sealed blob's length can
// fill these; past them a hostile bucket gets no further request.
constexpr std::uint32_t kPagesLooked = 32;
constexpr std::uint32_t kBlobsTried = 128;

enum class Looked { Stopped, Ended, Bounded };

// Hands each listed object under the prefix to `fn` (false: stop), page after page, each page held
// to the listing's memory bound.
template <typename Fn>
std::expected<Looked, S3Error> look_through(const S3Client& c, const char* prefix, Fn&& fn) {
    std::optional<std::string> token;
    for (std::uint32_t pages = 0; pages < kPagesLooked; ++pages) {
        auto page = list_objects_page(c, prefix, token, 0, c.settings().timing.max_list_bytes);
        if (!page) {
            return std::unexpected(S3Error::operation_failed(map_s3_error(page.error())));
        }
        for (const ListedObject& o : page->objects) {
            if (!fn(o)) {
                return Looked::Stopped;
            }
        }
        if (page->over_budget) {
            return Looked::Bounded;
        }
        if (!page->truncated || !page->next_token || page->next_token->empty() ||
            page->next_token == token) {
            return Looked::Ended;
        }
        token = std::move(page->next_token);
    }
    return Looked::Bounded;
}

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
    if (!stored_salt || !same_salt(*stored_salt, salt)) {
        return false;
    }
    const auto marker = VARNHOLT_TRY(read_if_present(c, kPassphraseCheckKey, kSmallObjectMaxBytes));
    return marker && opens(*marker, key);
}

bool may_be_sealed_blob(const ListedObject& o) {
    return !o.size || *o.size >= kBlobOverheadBytes;
}

std::expected<std::optional<std::string>, S3Error>
sealed_blob_beside(const S3Client& c, const Manifest* kept, const util::UtcTime* now) {
    const std::string_view blobs = kBlobPrefix;
    for (const char* prefix : {kBlobPrefix, kStagingPrefix}) {
        std::optional<std::string> found;
        const Looked looked = VARNHOLT_TRY(look_through(c, prefix, [&](const ListedObject& o) {
            if (!may_be_sealed_blob(o)) {
                return true;
            }
            if (o.key.starts_with(blobs)) {
                if (kept != nullptr && kept->files.contains(o.key.substr(blobs.size()))) {
                    return true;
                }
                if (now != nullptr && o.last_modified &&
                    std::abs(now->seconds - o.last_modified->seconds) <=
                        kUncommittedBlobGraceSeconds) {
                    return true;
                }
            }
            found = o.key;
            return false;
        }));
        if (found) {
            return found;
        }
        if (looked == Looked::Bounded) {
            return std::optional<std::string>(prefix);
        }
    }
    return std::optional<std::string>();
}

std::expected<bool, S3Error> holds_sealed_data(const S3Client& c) {
    for (const char* key : {kManifestKey, kPassphraseCheckKey}) {
        auto found = head_object(c, key);
        if (!found || *found) {
            return found;
        }
    }
    // A check-in's staged blob, or the blob it replaced, can outlive the manifest it was for.
    return VARNHOLT_TRY(sealed_blob_beside(c, nullptr)).has_value();
}

std::expected<std::optional<bool>, S3Error> key_opens_sealed_data(const S3Client& c,
                                                                  const WorkspaceKey& key) {
    bool tried = false;
    const auto manifest = VARNHOLT_TRY(read_if_present(c, kManifestKey, kManifestMaxBytes));
    if (manifest) {
        if (opens(*manifest, key)) {
            return std::optional<bool>(true);
        }
        tried = true; // a manifest under another key, or damaged: the blobs may still tell
    }
    std::uint32_t read = 0;
    for (const char* prefix : {kBlobPrefix, kStagingPrefix}) {
        bool opened = false;
        std::optional<S3Error> failed;
        const Looked looked = VARNHOLT_TRY(look_through(c, prefix, [&](const ListedObject& o) {
            if (!may_be_sealed_blob(o)) {
                return true; // junk costs no request and no try
            }
            if (read == kBlobsTried) {
                return false;
            }
            ++read;
            auto sealed = sealed_data_key(c, o.key);
            if (!sealed) {
                failed = std::move(sealed.error());
                return false;
            }
            if (*sealed) {
                tried = true;
                opened = opens(**sealed, key);
            }
            return !opened;
        }));
        if (failed) {
            return std::unexpected(std::move(*failed));
        }
        if (opened) {
            return std::optional<bool>(true);
        }
        if (looked != Looked::Ended) {
            // Bounded before the listing ended: what was tried did not open, and no more is read.
            return tried || read == kBlobsTried ? std::optional<bool>(false)
                                                : std::optional<bool>();
        }
    }
    return tried ? std::optional<bool>(false) : std::optional<bool>();
}

namespace {

// Where the bucket's key data stands against what the key was proved with.
enum class KeyObject { Same, Gone, Other };

// One object of the key data: its ETag compared with the recorded one (one HEAD); read only when
// that changed, or when the store gives none to compare. `etag` gets what the store holds now.
template <typename IsOurs>
std::expected<KeyObject, S3Error> judge(const S3Client& c, const char* key,
                                        const std::string& recorded, std::string& etag,
                                        IsOurs&& is_ours) {
    const auto head = VARNHOLT_TRY(head_object_etag(c, key));
    if (!head) {
        return KeyObject::Gone;
    }
    if (!head->empty() && *head == recorded) {
        etag = *head;
        return KeyObject::Same;
    }
    auto read = get_object_tagged(c, key, kSmallObjectMaxBytes);
    if (!read) {
        if (read.error().kind == S3Error::Kind::NotFound) {
            return KeyObject::Gone;
        }
        return std::unexpected(std::move(read.error()));
    }
    etag = std::move(read->etag);
    return is_ours(read->body) ? KeyObject::Same : KeyObject::Other;
}

struct Judged {
    KeyObject salt = KeyObject::Same;
    KeyObject marker = KeyObject::Same;
    std::string salt_etag;
    std::string marker_etag;
};

std::expected<Judged, S3Error> judge_key_data(const WorkspaceHandle& ws) {
    const ProvedKeyData& proved = *ws.key_data;
    const ProvedKeyData::Tags tags = proved.tags();
    Judged j;
    j.salt = VARNHOLT_TRY(judge(ws.client, kSaltKey, tags.salt, j.salt_etag,
                                [&](const Bytes& b) { return same_salt(b, proved.salt()); }));
    j.marker = VARNHOLT_TRY(judge(ws.client, kPassphraseCheckKey, tags.marker, j.marker_etag,
                                  [&](const Bytes& b) { return opens(b, ws.key); }));
    // Found the same (by content too): later checks compare against what is there now.
    if (j.salt == KeyObject::Same) {
        proved.set_salt_tag(j.salt_etag);
    }
    if (j.marker == KeyObject::Same) {
        proved.set_marker_tag(j.marker_etag);
    }
    return j;
}

} // namespace

std::expected<bool, S3Error> key_data_unchanged(const WorkspaceHandle& ws) {
    if (ws.key_data == nullptr) {
        return true;
    }
    const Judged j = VARNHOLT_TRY(judge_key_data(ws));
    return j.salt == KeyObject::Same && j.marker == KeyObject::Same;
}

std::expected<void, AppError> keep_key_data(const WorkspaceHandle& ws, const SendGate* gate) {
    if (ws.key_data == nullptr) {
        return {};
    }
    const ProvedKeyData& proved = *ws.key_data;
    const Judged j = VARNHOLT_TRY(judge_key_data(ws));
    // Either object gone or replaced leaves every member who connects again without the key to
    // what this save and every earlier one sealed. The manifest opened under this key, so the
    // salt it came from and a marker sealed under it are the workspace's own. A gone one is put
    // back create-only, so that one a member put there meanwhile is never written over; a
    // replaced one only while it is still the replacement read.
    const auto put_back = [&](const char* key, const Bytes& body, KeyObject state,
                              const std::string& read_etag, const char* what,
                              bool salt) -> std::expected<void, AppError> {
        if (state == KeyObject::Same) {
            return {};
        }
        if (state == KeyObject::Other && read_etag.empty()) {
            // Nothing to make the write conditional on: it could undo a put-back of a member's
            // that came in between, so the save is refused instead.
            return std::unexpected(AppError::other(kKeyDataGoneText));
        }
        const Precondition condition =
            state == KeyObject::Gone ? Precondition::absent() : Precondition::matches(read_etag);
        PutArgs args;
        args.key = key;
        args.body = &body;
        args.condition = condition;
        args.gate = gate;
        auto put = put_object(ws.client, args);
        if (!put) {
            return std::unexpected(AppError(std::move(put.error())));
        }
        switch (put->answer) {
        case ConditionalAnswer::Done:
            util::diagf("The workspace's {} was {} the bucket; put back the one this member's key "
                        "belongs to",
                        what, state == KeyObject::Gone ? "gone from" : "replaced in");
            if (salt) {
                proved.set_salt_tag(std::move(put->etag));
            } else {
                proved.set_marker_tag(std::move(put->etag));
            }
            return {};
        case ConditionalAnswer::Refused:
            // Someone else wrote it meanwhile: it counts only when it is this key's.
            if (VARNHOLT_TRY(key_data_kept(ws.client, ws.key, proved.salt()))) {
                return {};
            }
            return std::unexpected(AppError::other(kKeyDataGoneText));
        case ConditionalAnswer::Unsupported:
            break;
        }
        return std::unexpected(AppError(S3Error::operation_failed(
            fmt::format("the store did not take the {} back conditionally", what))));
    };
    const Bytes salt(reinterpret_cast<const char*>(proved.salt().data()), proved.salt().size());
    VARNHOLT_TRY(put_back(kSaltKey, salt, j.salt, j.salt_etag, "salt", true));
    if (j.marker != KeyObject::Same) {
        auto sealed = encrypt_with_key(Bytes(kPassphraseMarker), ws.key);
        if (!sealed) {
            return std::unexpected(AppError(std::move(sealed.error())));
        }
        VARNHOLT_TRY(put_back(kPassphraseCheckKey, *sealed, j.marker, j.marker_etag,
                              "passphrase marker", false));
    }
    return {};
}

} // namespace varnholt::store
