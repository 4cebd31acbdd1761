/*
 * Converts the workspace manifest between its in-memory form and its stored JSON, and fetches,
 * checks and saves the sealed object through the connection's ManifestCache. A save builds compact
 * JSON, seals it with the workspace key and puts it; a fetch sends a GET conditional on the cached
 * ETag, then opens the body and reads it with strict parsing and positional field readers. The
 * cache keeps the last opened manifest and its ETag under its own mutex; fetches fill it, while
 * saves and failures to open empty it. Every successful fetch or save marks the connection as
 * having seen a manifest, and check_new_manifest_allowed relies on that mark.
 */
#include "store/manifest.h"

#include <array>
#include <span>

#include <fmt/format.h>
#include <sodium.h>

#include "util/json.h"
#include "util/record_fields.h"
#include "util/try.h"

namespace varnholt::store {
namespace {

using util::Json;

// The salt is stored as an array of 16 numbers from 0 to 255, not as a string; read_salt accepts
// only that shape.
Json salt_json(const ManifestSalt& salt) {
    Json a = Json::array();
    for (std::uint8_t b : salt) {
        a.push_back(b);
    }
    return a;
}

// The folder is written even when it is "" (the root), so every stored entry carries all seven
// members.
Json entry_json(const FileEntry& e) {
    Json j = Json::object();
    j["name"] = e.name;
    j["folder"] = e.folder;
    j["size"] = e.size;
    j["checksum_sha256"] = e.checksum_sha256;
    j["uploaded_by"] = e.uploaded_by;
    j["uploaded_at"] = util::format_rfc3339(e.uploaded_at, util::TimeSuffix::Z);
    j["version"] = e.version;
    return j;
}

// Files are appended in unordered_map iteration order, so two equal manifests may be written with
// their ids in different orders.
Json manifest_json(const Manifest& m) {
    Json files = Json::object();
    for (const auto& [id, entry] : m.files) {
        util::json_append_member(files, id, entry_json(entry));
    }
    Json j = Json::object();
    j["salt"] = salt_json(m.salt);
    j["files"] = std::move(files);
    return j;
}

// The index passed to the RecordFields getters is the position in this array, and it is also the
// value order of the positional array form.
constexpr std::array<std::string_view, 7> kEntryFields = {
    "name", "folder", "size", "checksum_sha256", "uploaded_by", "uploaded_at", "version"};
constexpr std::array<std::string_view, 2> kManifestFields = {"salt", "files"};

// Both the type and the length are checked before any element is read: 15 elements give "invalid
// length 15, …". The first element that json_u8 refuses ends the read with its text.
std::expected<ManifestSalt, std::string> read_salt(const Json& v) {
    if (!v.is_array()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected an array of 16 bytes", v.type_name()));
    }
    ManifestSalt salt{};
    if (v.size() != salt.size()) {
        return std::unexpected(
            fmt::format("invalid length {}, expected an array of 16 bytes", v.size()));
    }
    for (std::size_t i = 0; i < salt.size(); ++i) {
        auto b = VARNHOLT_TRY(util::json_u8(v[i]));
        salt[i] = b;
    }
    return salt;
}

std::expected<FileEntry, std::string> read_entry(const Json& v) {
    // All seven fields are read first and f.error() is checked once afterwards, so values read
    // after a failure are thrown away. An absent or null folder becomes "".
    util::RecordFields f(v, "FileEntry", kEntryFields, kEntryFields.size());
    FileEntry e{
        f.text(0), f.optional_text(1).value_or(""), f.u64(2), f.text(3), f.text(4), f.time(5),
        f.u32(6)};
    if (f.error()) {
        return std::unexpected(*f.error());
    }
    return e;
}

// The strict parser lets a file id repeat under this map, so insert_or_assign keeps the later
// entry.
std::expected<std::unordered_map<std::string, FileEntry>, std::string> read_files(const Json& v) {
    if (!v.is_object()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a map", v.type_name()));
    }
    std::unordered_map<std::string, FileEntry> files;
    files.reserve(v.size());
    for (const auto& [id, value] : v.items()) {
        auto entry = VARNHOLT_TRY(read_entry(value));
        files.insert_or_assign(id, std::move(entry));
    }
    return files;
}

std::expected<Manifest, std::string> read_manifest(const Json& v) {
    util::RecordFields f(v, "Manifest", kManifestFields, kManifestFields.size());
    Manifest m{f.get(0, read_salt), f.get(1, read_files)};
    if (f.error()) {
        return std::unexpected(*f.error());
    }
    return m;
}

} // namespace

void write_file_entry(const FileEntry& entry, std::string& out) {
    out += util::json_compact(entry_json(entry));
}

// The text is assembled directly rather than through one Json tree; each id goes through
// json_compact so it is quoted and escaped. With no files the result ends in "files":{}}.
std::string manifest_compact_json(const Manifest& manifest) {
    std::string out = "{\"salt\":" + util::json_compact(salt_json(manifest.salt)) + ",\"files\":{";
    bool first = true;
    for (const auto& [id, entry] : manifest.files) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += util::json_compact(Json(id));
        out += ':';
        write_file_entry(entry, out);
    }
    out += "}}";
    return out;
}

std::string manifest_pretty_json(const Manifest& manifest) {
    return util::json_pretty(manifest_json(manifest));
}

// "1" is the files map's position in the array form, so a repeated id is tolerated there as well.
std::expected<Manifest, ManifestError> parse_manifest_json(std::string_view text) {
    // The file map, in the object form and in the positional form: a repeated id is not an
    // error there, the later entry wins.
    static const std::array<util::JsonPath, 2> kMaps = {util::JsonPath{"files"},
                                                        util::JsonPath{"1"}};
    auto json = util::parse_json_strict(text, kMaps);
    if (!json) {
        return std::unexpected(ManifestError::serialization(json.error()));
    }
    auto manifest = read_manifest(*json);
    if (!manifest) {
        return std::unexpected(ManifestError::serialization(manifest.error()));
    }
    return std::move(*manifest);
}

// A failure to open gives ManifestError Crypto; a failure to read the opened text gives
// Serialization.
std::expected<Manifest, ManifestError> read_manifest_json(const Bytes& sealed,
                                                          const WorkspaceKey& key) {
    auto plain = decrypt_with_key(sealed, key);
    if (!plain) {
        return std::unexpected(ManifestError::from_crypto(std::move(plain.error())));
    }
    return parse_manifest_json(*plain);
}

// The entry is moved out before erase, because the iterator's value is destroyed by the erase.
std::optional<FileEntry> remove_file_entry(Manifest& manifest, const std::string& file_id) {
    auto it = manifest.files.find(file_id);
    if (it == manifest.files.end()) {
        return std::nullopt;
    }
    FileEntry entry = std::move(it->second);
    manifest.files.erase(it);
    return entry;
}

void ManifestCache::clear() {
    std::lock_guard lock(m_mutex);
    m_entry.reset();
}

bool ManifestCache::empty() const {
    std::lock_guard lock(m_mutex);
    return !m_entry.has_value();
}

// The order of the checks matters. Once the connection has seen a manifest, no cutoff is passed,
// so even young objects count. The seen test at the end still refuses when neither blobs nor lost
// key data did.
std::expected<void, AppError> check_new_manifest_allowed(const WorkspaceHandle& ws,
                                                         const Manifest* kept) {
    // Young blobs may be other members' first uploads, bound for the same new manifest; but a
    // connection that saw a manifest knows there was one, so none of them is passed over.
    const util::UtcTime now = ws.clock();
    if (VARNHOLT_TRY(sealed_blob_beside(ws.client, kept, ws.cache.seen() ? nullptr : &now))) {
        return std::unexpected(AppError::other(kManifestMissingText));
    }
    // A bucket emptied under an open connection holds no manifest either; once its key data is
    // gone, nothing sealed with this key may be written there.
    if (!VARNHOLT_TRY(key_data_unchanged(ws))) {
        return std::unexpected(AppError::other(kKeyDataGoneText));
    }
    if (ws.cache.seen()) {
        return std::unexpected(AppError::other(kManifestMissingText));
    }
    return {};
}

// An etag of nullopt only comes from a 404. An ETag the store did not send, or one that was
// dropped, is "", which still counts as an existing manifest.
std::expected<SharedManifest, AppError> fetch_manifest(const WorkspaceHandle& ws) {
    auto fetched = VARNHOLT_TRY(fetch_versioned_manifest(ws));
    if (!fetched.etag) {
        VARNHOLT_TRY(check_new_manifest_allowed(ws, nullptr));
    }
    return std::move(fetched.manifest);
}

std::expected<VersionedManifest, AppError> fetch_versioned_manifest(const WorkspaceHandle& ws) {
    // The cache mutex is held across the network request, so the conditional GET and the cache
    // update act as one step for each connection.
    std::lock_guard lock(ws.cache.mutex());
    std::optional<ManifestCache::Entry>& cached = ws.cache.entry_locked();

    S3Request request;
    request.method = S3Method::Get;
    request.key = kManifestKey;
    if (cached) {
        // Sent even when empty: the store then decides, we do not guess.
        request.headers.emplace_back("If-None-Match", cached->etag);
    }
    request.max_body = kManifestMaxBytes;
    auto response = ws.client.send(request);

    // A 304 can come back either as a response or as a service failure; both are reduced to a
    // status here. Failures that are not service failures become 0.
    const long status =
        response
            ? response->status
            : (response.error().kind == S3Failure::Kind::Service ? response.error().status : 0);
    if (status == 304) {
        if (!cached) {
            return std::unexpected(AppError::other(kNoCachedManifestText));
        }
        return VersionedManifest{cached->manifest, cached->etag};
    }
    if (!response) {
        // Only a 404 makes a new manifest: the cache is emptied and the salt is random. Other
        // failures leave the cache as it was.
        if (status == 404) {
            cached.reset();
            auto fresh = std::make_shared<Manifest>();
            randombytes_buf(fresh->salt.data(), fresh->salt.size());
            return VersionedManifest{std::move(fresh), std::nullopt};
        }
        return std::unexpected(AppError(S3Error::operation_failed(map_s3_error(response.error()))));
    }

    // A manifest that will not open empties the cache. If key_data_kept fails, the key data is
    // treated as kept, and the result is ManifestDecryptionFailed.
    auto opened = read_manifest_json(response->body, ws.key);
    if (!opened) {
        cached.reset();
        // Another member may have started a new workspace in the bucket since.
        if (auto kept = ws.key_data ? key_data_kept(ws.client, ws.key, ws.key_data->salt())
                                    : std::expected<bool, S3Error>(true);
            kept && !*kept) {
            return std::unexpected(AppError::other(kKeyDataGoneText));
        }
        return std::unexpected(AppError::manifest_decryption_failed());
    }
    SharedManifest manifest = std::make_shared<const Manifest>(std::move(*opened));
    // An ETag that cannot be sent back as a header value (the storage client refuses CR, LF and
    // NUL there) would make every later fetch fail: such a manifest is served, not kept.
    std::string etag = response->etag();
    // The string_view is built with length 3 so that NUL is part of the search; a bare C string
    // would end before it.
    if (etag.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        cached.reset();
        etag.clear(); // nor can a save be made conditional on it
    } else {
        cached = ManifestCache::Entry{manifest, etag};
    }
    // This runs only after a manifest was opened, whether or not it was cached.
    ws.cache.note_seen();
    return VersionedManifest{std::move(manifest), std::move(etag)};
}

namespace {

// A sealing failure is wrapped as ManifestError Crypto inside AppError Manifest.
std::expected<Bytes, AppError> sealed_manifest(const WorkspaceHandle& ws,
                                               const Manifest& manifest) {
    const std::string text = manifest_compact_json(manifest);
    auto sealed = encrypt_with_key(text, ws.key);
    if (!sealed) {
        return std::unexpected(AppError(ManifestError::from_crypto(std::move(sealed.error()))));
    }
    return std::move(*sealed);
}

} // namespace

// The cache is emptied only after the put succeeds, because VARNHOLT_TRY returns first on error.
// The next fetch therefore downloads without a condition.
std::expected<void, AppError> save_manifest(const WorkspaceHandle& ws, const Manifest& manifest) {
    auto sealed = VARNHOLT_TRY(sealed_manifest(ws, manifest));
    VARNHOLT_TRY(put_object(ws.client, kManifestKey, sealed, false));
    ws.cache.clear();
    ws.cache.note_seen();
    return {};
}

std::expected<SaveOutcome, AppError> save_manifest_over(const WorkspaceHandle& ws,
                                                        const Manifest& manifest,
                                                        const std::optional<std::string>& etag,
                                                        const SendGate& gate) {
    auto sealed = VARNHOLT_TRY(sealed_manifest(ws, manifest));
    // Without a condition the gate is all that keeps a late attempt from landing past the lease.
    PutArgs args;
    args.key = kManifestKey;
    args.body = &sealed;
    args.gate = &gate;
    // A missing ETag asks for the object to be absent, and a present one asks for that exact
    // version. The lease gate decides whether each attempt is sent at all.
    args.condition = !etag ? Precondition::absent() : Precondition::matches(*etag);
    args.fallback = Fallback::PlainWhileUntrusted;
    auto put = VARNHOLT_TRY(put_object(ws.client, args));
    // Every answer other than Done is reported as Changed, and the cache is left untouched.
    if (put.answer != ConditionalAnswer::Done) {
        return SaveOutcome::Changed;
    }
    ws.cache.clear();
    ws.cache.note_seen();
    return SaveOutcome::Saved;
}

} // namespace varnholt::store
