#pragma once
// A file's blob fetched and opened as it arrives, so neither the blob nor its content is ever
// held whole: the content goes to a temporary file beside the target, which takes the target's
// place only once the whole blob has opened under the workspace key and the content has the
// manifest's checksum. Otherwise the temporary file, and any folder made for it, is removed and
// nothing is left. The outcomes keep the order of fetching whole: a storage failure first, then
// one of opening, then the checksum, and only then a local failure.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "session/state.h"
#include "store/errors.h"
#include "util/files.h"

namespace varnholt::workflow {

// Where the file goes, made when content first arrives: the folder `folder` (0700, with its
// missing parents; links on the way followed, as for a folder the user chose), or the open
// folder `base` when that is set; then each component of `inner` in turn, made 0700 when missing
// and never reached through a symbolic link (a link there fails with kLinkedFolderText); and in
// the last of them the file `name`.
struct BlobDelivery {
    std::filesystem::path folder;
    const util::Folder* base = nullptr;
    std::filesystem::path inner;
    std::string name;
    util::NewFile::Existing existing = util::NewFile::Existing::Replace;
    std::uint32_t max_attempts = 0; // of the get; 0: the client's
    // A stored blob longer than this is refused before its body is read.
    std::optional<std::uint64_t> blob_cap;

    std::filesystem::path target() const {
        return (base != nullptr ? base->path() : folder) / inner / name;
    }
};

struct DeliveryFailure {
    enum class Kind {
        Storage,  // error: the storage error ("S3 error: …")
        TooLarge, // the stored blob is blob_size bytes, over the cap
        Opening,  // error: the cipher's ("Crypto error: …")
        Checksum, // error: kChecksumMismatchText
        Local,    // error: the IO error; local: the operating system's code
    };
    Kind kind = Kind::Storage;
    store::AppError error = store::AppError::other({});
    std::uint64_t blob_size = 0;
    std::error_code local;

    // The error's own text, without the AppError prefix ("Object not found: …", "Decryption
    // failed: …").
    std::string detail() const;
};

// Fetches .varnholt/files/<file_id> into delivery.target() (mode kPrivateFileMode). A blob longer
// than sealed_blob_size(entry.size) is read no further and fails as Storage ("Response larger
// than expected (over {} bytes)"). With
// Existing::Keep a target that exists already stays, and the failure is Local with
// errc::file_exists. When the blob does not give the entry's content (any failure but a Local
// one), the blobs kept aside for the file under .varnholt/staging/ are tried in turn, and the
// first that gives it is delivered (and `from_kept`, if given, is set); when none does, the
// failure is the file's own blob's.
std::expected<void, DeliveryFailure> deliver_blob(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const store::FileEntry& entry,
                                                  const BlobDelivery& delivery,
                                                  bool* from_kept = nullptr);

// Whether the blob at object_key opens under the key and holds content of this size and checksum
// (one attempt of the get, read no further than that content seals to; any failure is a no).
// Nothing is written anywhere. `etag` (if given) gets the ETag of the object as it was read;
// `head` (if given, and only when it holds the content) its first kBlobHeaderBytes.
bool blob_holds(const store::S3Client& client, const store::WorkspaceKey& key,
                const std::string& object_key, std::uint64_t size, const std::string& checksum,
                std::string* etag = nullptr, std::string* head = nullptr);

} // namespace varnholt::workflow
