/*
 * Decides whether a working copy changed by hashing it with SHA-256 through OpenSSL's EVP
 * interface and comparing the hex digest with the file's checksum record. The single-file check
 * and the batch check both use hash_local_file. The single check passes manifest, name and hashing
 * errors through, while the batch skips any id where such a step fails and fails only when the
 * manifest cannot be fetched.
 */
#include "workflow/modified.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "store/manifest.h"
#include "util/hex.h"
#include "util/local_file.h"
#include "util/try.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

using store::AppError;

namespace {

// 104,857,600 / 1,048,576 = 100, the figure both size errors show.
constexpr std::uint64_t kCapMegabytes = kHashSizeCap / 1'048'576;

// Turns an errno value into an Io error carrying the system's text for it.
AppError os_error(int err) {
    return store::IoError{std::error_code(err, std::generic_category()).message()};
}

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

} // namespace

std::expected<std::string, AppError> hash_local_file(const fs::path& path,
                                                     const ReportedSize& reported_size) {
    auto opened = util::open_regular_file(path);
    if (!opened) {
        return std::unexpected(store::IoError{std::move(opened.error())});
    }
    const util::FileHandle& fd = opened->handle;
    std::uint64_t size = static_cast<std::uint64_t>(opened->info.st_size);
    // The hook replaces the on-disk size only for this check; the read loop below still counts the
    // bytes actually read against the same cap.
    if (reported_size) {
        size = reported_size(size);
    }
    if (size > kHashSizeCap) {
        return std::unexpected(AppError::file_too_large(kCapMegabytes));
    }

    DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(store::IoError{"SHA-256 is not available"});
    }
    std::vector<unsigned char> buffer(kHashChunkSize);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // EINTR repeats the read, and any other failure ends hashing with the system's message for
        // errno.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_error(errno));
        }
        if (n == 0) {
            break;
        }
        // The copy may be written while it is read: only the bytes actually read count.
        total += static_cast<std::uint64_t>(n);
        // Checked after each chunk is added, so a copy of exactly 104,857,600 bytes hashes and one
        // byte more fails with kFileGrewText.
        if (total > kHashSizeCap) {
            return std::unexpected(
                AppError::other(fmt::format(fmt::runtime(kFileGrewText), kCapMegabytes)));
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 sets length to 32, which gives the 64 hex characters.
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return util::to_hex(std::span(digest, length));
}

namespace {

// Present: the copy exists (its metadata, links followed, is readable).
bool working_copy_present(const fs::path& path) {
    std::error_code ec;
    // A missing path, or any error from status, reads as no working copy.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

bool differs_from_record(const session::Connection& connection, const std::string& file_id,
                         const std::string& digest) {
    const auto record = read_checksum_record(connection, file_id);
    return !record || *record != digest;
}

} // namespace

std::expected<bool, AppError> check_file_modified(const session::Connection& connection,
                                                  const std::string& file_id) {
    auto entry = VARNHOLT_TRY(fetch_file_entry(connection, file_id));
    auto path = VARNHOLT_TRY(working_copy_path(connection, entry.name));
    // No copy on disk answers false before any hashing.
    if (!working_copy_present(path)) {
        return false;
    }
    auto digest = VARNHOLT_TRY(hash_local_file(path));
    return differs_from_record(connection, file_id, digest);
}

std::expected<std::vector<std::string>, AppError>
check_modified_files(const session::Connection& connection,
                     const std::vector<std::string>& file_ids) {
    std::vector<std::string> modified;
    if (file_ids.empty()) {
        return modified;
    }
    // One manifest fetch serves the whole batch, and an empty id list returns before it.
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& manifest = *current_manifest;
    for (const std::string& id : file_ids) {
        const auto found = manifest.files.find(id);
        // An id that fails checked_file_id is skipped like an unknown one, never reported as an
        // error.
        if (found == manifest.files.end() || !checked_file_id(id)) {
            continue;
        }
        const auto path = working_copy_path(connection, found->second.name);
        if (!path || !working_copy_present(*path)) {
            continue;
        }
        // A hashing error drops only this id from the result.
        const auto digest = hash_local_file(*path);
        if (digest && differs_from_record(connection, id, *digest)) {
            modified.push_back(id);
        }
    }
    return modified;
}

} // namespace varnholt::workflow
