#include "maintenance/backup.h"

#include <unistd.h>

#include <optional>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "session/command_result.h"
#include "store/blob_stream.h"
#include "store/layout.h"
#include "store/manifest.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "util/diag.h"
#include "util/escape.h"
#include "util/files.h"
#include "workflow/blob_download.h"
#include "workflow/working_area.h"

namespace varnholt::maintenance {

namespace fs = std::filesystem;

using store::AppError;
using store::Bytes;

namespace {

constexpr long kDefaultNameMax = 255;

std::unexpected<AppError> io_failure(store::IoError e) {
    return std::unexpected(AppError(std::move(e)));
}

// The longest file name the backup directory's file system takes.
std::size_t name_max(const fs::path& dir) {
    const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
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

std::expected<Fetched, AppError> fetch_into(const session::Connection& connection,
                                            const std::string& file_id,
                                            const store::FileEntry& entry, const fs::path& dir) {
    const std::string& name = entry.name;
    const std::string key = store::blob_object_key(file_id);
    auto length = stored_length(connection.client(), key);
    if (!length) {
        util::diagf("Skipping backup of {} — download failed: {}", name, length.error().display());
        return Fetched::Skipped;
    }
    if (*length && **length > kBackupSizeCap) {
        util::diagf("Skipping backup of {} — blob exceeds size cap ({} bytes)", name, **length);
        return Fetched::Skipped;
    }
    workflow::BlobDelivery delivery;
    delivery.folder = dir;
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
    return std::unexpected(failure.error);
}

// The backup goes into a folder the user picked, often one holding files of their own (a home
// folder, a project), while its names come from any member of the workspace: a file is only ever
// created there, never written over.
enum class Created { Yes, AlreadyThere };

std::expected<Created, AppError> create_backup_file(const fs::path& target,
                                                    std::string_view bytes) {
    auto done = util::create_new_file(target, bytes, util::FileMode{workflow::kPrivateFileMode});
    if (done) {
        return Created::Yes;
    }
    if (done.error() == std::errc::file_exists) {
        return Created::AlreadyThere;
    }
    return io_failure(store::IoError{done.error().message()});
}

void report_already_there(std::string_view name, const fs::path& path) {
    util::diagf("Skipping backup of {} — a file of that name already exists: {}", name,
                workflow::path_text(path));
}

// Best effort: a missing history, a failed read or write leaves no trace.
void copy_history(const session::Connection& connection, const fs::path& backup_dir,
                  const std::string& file_id) {
    const std::string copy_name = file_id + kHistoryCopySuffix;
    if (!store::validate_file_name(copy_name)) {
        return;
    }
    auto bytes = store::get_object(connection.client(), store::history_object_key(file_id),
                                   store::kHistoryObjectMaxBytes, 3);
    if (!bytes) {
        return;
    }
    (void)create_backup_file(backup_dir / copy_name, *bytes);
}

} // namespace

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

std::expected<std::vector<std::string>, AppError> backup_all(const session::Connection& connection,
                                                             const fs::path& backup_dir) {
    if (auto made = workflow::create_private_folder(backup_dir); !made) {
        return io_failure(std::move(made.error()));
    }
    auto manifest = store::fetch_manifest(connection.workspace());
    if (!manifest) {
        return std::unexpected(std::move(manifest.error()));
    }
    const fs::path manifest_path = backup_dir / kBackupManifestName;
    auto manifest_written =
        create_backup_file(manifest_path, store::manifest_pretty_json(*manifest));
    if (!manifest_written) {
        return std::unexpected(std::move(manifest_written.error()));
    }
    if (*manifest_written == Created::AlreadyThere) {
        report_already_there(kBackupManifestName, manifest_path);
    }

    // Names that a root file must not take: they would overwrite, or be overwritten by, the
    // manifest or a history copy.
    std::unordered_set<std::string> taken{kBackupManifestName};
    for (const auto& [file_id, entry] : manifest->files) {
        taken.insert(file_id + kHistoryCopySuffix);
    }
    const std::size_t longest_name = name_max(backup_dir);

    std::vector<std::string> written;
    std::vector<std::string> skipped;
    const auto skip = [&](const std::string& name) { skipped.push_back(name); };

    for (const auto& [file_id, entry] : manifest->files) {
        const std::string& name = entry.name;
        const std::string& folder = entry.folder;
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
        if (folder.empty() && taken.contains(name)) {
            util::diagf("Skipping backup of file {} — name is reserved in the backup directory: {}",
                        file_id, name);
            skip(name);
            copy_history(connection, backup_dir, file_id);
            continue;
        }
        if (name.size() > longest_name || folder.size() > longest_name) {
            util::diagf("Skipping backup of file {} — name too long for the local file system: {}",
                        file_id, folder.size() > longest_name ? folder : name);
            skip(name);
            copy_history(connection, backup_dir, file_id);
            continue;
        }

        const fs::path dir = folder.empty() ? backup_dir : backup_dir / folder;
        auto fetched = fetch_into(connection, file_id, entry, dir);
        if (!fetched) {
            return std::unexpected(std::move(fetched.error()));
        }
        switch (*fetched) {
        case Fetched::Written:
            written.push_back(name);
            break;
        case Fetched::Skipped:
            skip(name);
            break;
        case Fetched::AlreadyThere:
            report_already_there(name, dir / name);
            skip(name);
            break;
        case Fetched::NameTooLong:
            util::diagf("Skipping backup of file {} — name too long for the local file system: {}",
                        file_id, folder);
            skip(name);
            break;
        }
        copy_history(connection, backup_dir, file_id);
    }

    if (!skipped.empty()) {
        util::diagf("Backup completed with {} files skipped: {}", skipped.size(),
                    debug_list(skipped));
    }
    return written;
}

std::expected<util::Json, std::string> backup_all(const session::AppState& state,
                                                  const std::string& backup_dir) {
    return session::run_workspace_command(
        state, [&](const session::Connection& c) { return backup_all(c, fs::path(backup_dir)); });
}

} // namespace varnholt::maintenance
