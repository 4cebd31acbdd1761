/*
 * Makes a plain, decrypted local copy of a workspace's files, their lock histories and a matching
 * manifest. backup_all creates a fresh timestamped folder, fetches the manifest, then walks its
 * entries: each is checked for a safe, unreserved and short enough name, fetched by fetch_into (a
 * HEAD for the size, then deliver_blob), and followed by a best-effort history copy. The loop
 * shares the reserved-name set, the written ids and the skipped names. The manifest is written
 * last, from written_ids, so it lists only the files that arrived; a hard error writes it early
 * and ends the run.
 */
#include "maintenance/backup.h"

#include <unistd.h>

#include <ctime>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "store/blob_stream.h"
#include "store/layout.h"
#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "util/diag.h"
#include "util/escape.h"
#include "util/files.h"
#include "util/try.h"
#include "workflow/blob_download.h"
#include "workflow/working_area.h"

namespace varnholt::maintenance {

namespace fs = std::filesystem;

using store::AppError;
using store::Bytes;

namespace {

// Used when fpathconf gives -1, which it does both on failure and when the file system sets no
// limit.
constexpr long kDefaultNameMax = 255;

// Lets an IoError be returned directly from functions whose error type is AppError.
std::unexpected<AppError> io_failure(store::IoError e) {
    return std::unexpected(AppError(std::move(e)));
}

// The longest file name the backup folder's file system takes.
std::size_t name_max(const util::Folder& dir) {
    // Asked of the open folder's descriptor, so the limit is the one for the file system the
    // backup is actually written to.
    const long n = ::fpathconf(dir.fd(), _PC_NAME_MAX);
    return static_cast<std::size_t>(n > 0 ? n : kDefaultNameMax);
}

// The stored blob's length from a HEAD, so a blob over the cap is never downloaded. nullopt
// when the HEAD gave no usable answer: the download then decides. A missing object is final.
std::expected<std::optional<std::uint64_t>, store::S3Error>
stored_length(const store::S3Client& client, const std::string& key) {
    store::S3Request request;
    request.method = store::S3Method::Head;
    request.key = key;
    auto response = client.send(request);
    // Only a service reply of 404 is final; any other failed HEAD gives nullopt, and the download,
    // with its own cap, makes the decision.
    if (!response) {
        if (response.error().kind == store::S3Failure::Kind::Service &&
            response.error().status == 404) {
            return std::unexpected(store::S3Error::not_found(key));
        }
        return std::nullopt;
    }
    return store::content_length_of(response->headers);
}

// Fetches one file into dir/name, opened as it arrives. A skip has its line written already.
enum class Fetched { Written, Skipped, AlreadyThere, NameTooLong };

// Every Skipped result has already logged its reason. AlreadyThere and NameTooLong are left for
// the caller to report, since it knows the path and folder. Any other local failure is returned as
// an error that ends the whole run.
std::expected<Fetched, AppError> fetch_into(const session::Connection& connection,
                                            const std::string& file_id,
                                            const store::FileEntry& entry,
                                            const util::Folder& backup) {
    const std::string& name = entry.name;
    const std::string key = store::blob_object_key(file_id);
    auto length = stored_length(connection.client(), key);
    if (!length) {
        util::diagf("Skipping backup of {} — download failed: {}", name, length.error().display());
        return Fetched::Skipped;
    }
    // With the cap at 209,715,200, a HEAD length of 209,715,201 is skipped without any download;
    // an unknown length goes on to the download.
    if (*length && **length > kBackupSizeCap) {
        util::diagf("Skipping backup of {} — blob exceeds size cap ({} bytes)", name, **length);
        return Fetched::Skipped;
    }
    workflow::BlobDelivery delivery;
    delivery.base = &backup;
    delivery.inner = entry.folder;
    delivery.name = name;
    delivery.existing = util::NewFile::Existing::Keep;
    delivery.max_attempts = 3;
    delivery.blob_cap = kBackupSizeCap; // the object may have been replaced since the HEAD
    auto delivered = workflow::deliver_blob(connection, file_id, entry, delivery);
    if (delivered) {
        return Fetched::Written;
    }
    const workflow::DeliveryFailure& failure = delivered.error();
    using Kind = workflow::DeliveryFailure::Kind;
    // Storage, size, decryption and checksum failures concern only this file, so it is skipped.
    // Local failures fall through to be sorted by their error code.
    switch (failure.kind) {
    case Kind::Storage:
        util::diagf("Skipping backup of {} — download failed: {}", name, failure.detail());
        return Fetched::Skipped;
    case Kind::TooLarge:
        util::diagf("Skipping backup of {} — blob exceeds size cap ({} bytes)", name,
                    failure.blob_size);
        return Fetched::Skipped;
    case Kind::Opening:
        util::diagf("Skipping backup of {} — decryption failed: {}", name, failure.detail());
        return Fetched::Skipped;
    case Kind::Checksum:
        util::diagf("Skipping backup of {} — content check failed: {}", name, failure.detail());
        return Fetched::Skipped;
    case Kind::Local:
        break;
    }
    if (failure.local == std::errc::file_exists) {
        return Fetched::AlreadyThere;
    }
    if (failure.local == std::errc::filename_too_long) {
        return Fetched::NameTooLong;
    }
    // A local error that is neither a name clash nor a name that is too long stops the backup.
    return std::unexpected(failure.error);
}

// The names come from any member of the workspace: inside the backup's own folder a file is only
// ever created, never written over.
std::expected<void, std::error_code>
create_backup_file(const util::Folder& backup, const std::string& name, std::string_view bytes) {
    // The private file mode keeps the decrypted copies unreadable to other local users.
    return util::create_new_file(backup, name, bytes, util::FileMode{workflow::kPrivateFileMode});
}

// The opened manifest with only the entries this run wrote.
std::expected<void, AppError> write_manifest_of(const util::Folder& backup,
                                                const store::Manifest& manifest,
                                                const std::vector<std::string>& written_ids) {
    // Only the salt and the written entries are carried over. at() always finds its id, because
    // each written id was taken from manifest.files.
    store::Manifest copy;
    copy.salt = manifest.salt;
    for (const std::string& id : written_ids) {
        copy.files.emplace(id, manifest.files.at(id));
    }
    if (auto done =
            create_backup_file(backup, kBackupManifestName, store::manifest_pretty_json(copy));
        !done) {
        // The error code's message becomes the IoError text.
        return io_failure(store::IoError{done.error().message()});
    }
    return {};
}

void report_already_there(std::string_view name, const fs::path& path) {
    util::diagf("Skipping backup of {} — a file of that name already exists: {}", name,
                workflow::path_text(path));
}

// Best effort: a missing history, a failed read or write leaves no trace.
void copy_history(const session::Connection& connection, const util::Folder& backup,
                  const std::string& file_id) {
    // The copy sits in the backup's root as file_id plus the suffix; an id that would not make a
    // valid file name gets no copy.
    const std::string copy_name = file_id + kHistoryCopySuffix;
    if (!store::validate_file_name(copy_name)) {
        return;
    }
    auto bytes = store::get_object(connection.client(), store::history_object_key(file_id),
                                   store::kHistoryObjectMaxBytes, 3);
    if (!bytes) {
        return;
    }
    (void)create_backup_file(backup, copy_name, *bytes);
}

} // namespace

// For example {"a", "b"} gives ["a", "b"], and an empty vector gives [].
std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += '"' + util::escape_text(texts[i], true) + '"';
    }
    out += ']';
    return out;
}

// Local time, so the name matches the user's clock: tm_year 126 and tm_mon 11 become 2026 and 12.
std::string backup_folder_name(util::UtcTime now) {
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("Varnholt backup {:04}-{:02}-{:02} {:02}{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

std::expected<BackupResult, AppError> backup_all(const session::Connection& connection,
                                                 const fs::path& backup_dir) {
    // backup_dir is made before the manifest is fetched; only the run's own child folder waits for
    // a successful fetch.
    if (auto made = workflow::create_private_folder(backup_dir); !made) {
        return io_failure(std::move(made.error()));
    }
    auto chosen = util::Folder::open(backup_dir);
    if (!chosen) {
        return io_failure(store::IoError{chosen.error().message()});
    }
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    // The folder the user chose may be a home folder, holding dotfiles and links of its own; a
    // new folder of the run's own keeps every name out of it, and a second run out of the first.
    auto created = chosen->create_new_child(backup_folder_name(connection.workspace().clock()));
    if (!created) {
        return io_failure(store::IoError{created.error().message()});
    }
    // Everything below is written through this handle, never through a path, so a link placed
    // under the path afterwards cannot redirect the writes.
    const util::Folder& backup = created->first;

    // Names that a root file must not take: they would overwrite, or be overwritten by, the
    // manifest or a history copy.
    std::unordered_set<std::string> taken{kBackupManifestName};
    for (const auto& [file_id, entry] : manifest.files) {
        taken.insert(file_id + kHistoryCopySuffix);
    }
    // Measured on the new folder itself, which sits on the same file system as the files written
    // into it.
    const std::size_t longest_name = name_max(backup);

    BackupResult result{backup.path(), {}};
    std::vector<std::string> written_ids;
    std::vector<std::string> skipped;
    // skipped holds names only for the closing summary line; result.written and written_ids always
    // grow together, so the result and the manifest agree.
    const auto skip = [&](const std::string& name) { skipped.push_back(name); };

    for (const auto& [file_id, entry] : manifest.files) {
        const std::string& name = entry.name;
        const std::string& folder = entry.folder;
        // An unsafe name or folder gets no history copy, unlike the skips further down.
        if (auto bad = store::validate_file_name(name); !bad) {
            util::diagf("Skipping backup of file {} — unsafe name: {}", file_id, name);
            skip(name);
            continue;
        }
        if (!folder.empty() && !store::validate_file_name(folder)) {
            util::diagf("Skipping backup of file {} — unsafe name: {}", file_id, folder);
            skip(name);
            continue;
        }
        // Only root files can clash; a file inside a folder lives in its own directory. An entry
        // named manifest.json with no folder is skipped, but its history is still copied.
        if (folder.empty() && taken.contains(name)) {
            util::diagf("Skipping backup of file {} — name is reserved in the backup directory: {}",
                        file_id, name);
            skip(name);
            copy_history(connection, backup, file_id);
            continue;
        }
        // Folder and name are separate path components, so each is checked alone against the limit
        // in bytes: a 256-byte name under a limit of 255 is skipped.
        if (name.size() > longest_name || folder.size() > longest_name) {
            util::diagf("Skipping backup of file {} — name too long for the local file system: {}",
                        file_id, folder.size() > longest_name ? folder : name);
            skip(name);
            copy_history(connection, backup, file_id);
            continue;
        }

        auto fetched = fetch_into(connection, file_id, entry, backup);
        if (!fetched) {
            // What was written stays, and the manifest says what that is.
            (void)write_manifest_of(backup, manifest, written_ids);
            return std::unexpected(std::move(fetched.error()));
        }
        switch (*fetched) {
        case Fetched::Written:
            result.written.push_back(name);
            written_ids.push_back(file_id);
            break;
        case Fetched::Skipped:
            skip(name);
            break;
        case Fetched::AlreadyThere:
            report_already_there(name, backup.path() / folder / name);
            skip(name);
            break;
        case Fetched::NameTooLong:
            // This outcome is reported with the folder text, the component that is logged as too
            // long.
            util::diagf("Skipping backup of file {} — name too long for the local file system: {}",
                        file_id, folder);
            skip(name);
            break;
        }
        // Runs after every fetch outcome, including a skipped file, so each file that reached the
        // fetch keeps its history.
        copy_history(connection, backup, file_id);
    }

    // If the final manifest cannot be written, the files stay in place but the run still returns
    // an error.
    VARNHOLT_TRY(write_manifest_of(backup, manifest, written_ids));
    if (!skipped.empty()) {
        util::diagf("Backup completed with {} files skipped: {}", skipped.size(),
                    debug_list(skipped));
    }
    return result;
}

} // namespace varnholt::maintenance
