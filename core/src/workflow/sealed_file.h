#pragma once
// A local file stored as a sealed blob without ever being held whole. The data key and nonces
// are drawn first, so the sealed stream is fixed; then the file is read in chunks to learn its
// checksum, the keyed digest that names it and, when the request signs its body, the SHA-256 of
// the sealed stream; then it is read and sealed again while the put sends it, from the first byte
// for every attempt (a content of one chunk at most that the first reading sealed is kept sealed
// and sent as it is). A file whose size or modification time changes in between fails and
// nothing is stored.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "store/errors.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "store/sealing.h"

namespace varnholt::workflow {

// Large enough for the cipher and the digests to run at full speed, small enough that eight
// files in flight hold next to nothing.
inline constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

inline constexpr const char* kFileChangedText =
    "File changed while it was being uploaded; nothing was stored";

// Why a local file did not become a sealed blob.
struct SourceFailure {
    enum class Kind {
        Read,     // text: the operating system's ("No such file or directory", "Not a regular
                  // file", ...)
        TooLarge, // over the cap, known before anything was read
        Changed,  // text: kFileChangedText
        Crypto,   // the random source or the cipher refused
    };
    Kind kind = Kind::Read;
    std::string text;
    store::CryptoError crypto;

    // Read and Changed as the IO error of the text, Crypto as the sealing error.
    store::AppError app_error() const;
};

using StoreFailure = std::variant<SourceFailure, store::S3Error>;

// The source's AppError, or the storage error's.
store::AppError app_error(StoreFailure failure);

class SealedFile {
  public:
    struct Options {
        std::optional<std::uint64_t> cap; // larger files fail with TooLarge before any read
        bool name_digest = true;          // compute the keyed digest that names a new file
        // Hash the sealed stream in the first reading already (it is needed only when the blob
        // is stored; else store() reads the file once more for it).
        bool sealed_hash_early = true;
    };

    // Opens the file (following links; only a regular file is read), checks the cap, draws the
    // key material and reads the file once.
    static std::expected<SealedFile, SourceFailure> read(const std::filesystem::path& path,
                                                         const store::WorkspaceKey& key,
                                                         const store::S3Client& client,
                                                         const Options& options);

    SealedFile(SealedFile&&) noexcept;
    SealedFile& operator=(SealedFile&&) noexcept;
    ~SealedFile();

    std::uint64_t size() const;
    const std::string& checksum() const; // sha256_hex of the content
    // Only with Options::name_digest.
    const store::FileIdDigest& name_digest() const;

    // A plain put of the blob to `object_key` with the program's retries, sealing the file again
    // as it is sent. Fails with the source's failure (Read or Changed; nothing stored) or the
    // storage error.
    std::expected<void, StoreFailure> store(const store::S3Client& client,
                                            const std::string& object_key);
    // The same put made create-only (If-None-Match "*"): Done once this put stored the blob,
    // Refused when the key already held an object (one its own lost-answered attempt stored
    // among them), Unsupported where the store does not implement the condition (nothing
    // stored). Fails as store() does.
    std::expected<store::ConditionalAnswer, StoreFailure>
    store_if_absent(const store::S3Client& client, const std::string& object_key);
    // The blob's first bytes (its nonces and sealed data key): drawn afresh for every SealedFile,
    // so a stored blob that begins with them is this one's own.
    std::string_view sealed_header() const;

    struct State; // what the readings share; opaque outside sealed_file.cpp

  private:
    explicit SealedFile(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace varnholt::workflow
