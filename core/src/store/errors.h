#pragma once
// The error types of the core and their display texts. The page recognises failures by
// substrings of these texts, so every prefix and fixed sentence is part of the interface.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace varnholt::store {

struct S3Error {
    enum class Kind { OperationFailed, NotFound, Conflict };
    Kind kind = Kind::OperationFailed;
    std::string text; // OperationFailed: the message; NotFound: the object key; Conflict: unused
    // Some attempt got no answer and may have been carried out, or may still be (see S3Failure).
    bool unanswered = false;
    // The store answered with success and a body over the read's limit: the object is there and
    // is not what the reader expects of that key.
    bool oversized = false;

    static S3Error operation_failed(std::string message) {
        return {Kind::OperationFailed, std::move(message)};
    }
    static S3Error not_found(std::string key) { return {Kind::NotFound, std::move(key)}; }
    static S3Error conflict() { return {Kind::Conflict, {}}; }
    // "S3 operation failed: {}", "Object not found: {}", "Conflict: object already exists"
    std::string display() const;
};

struct CryptoError {
    enum class Kind { KeyDerivation, Encryption, Decryption };
    Kind kind = Kind::Decryption;
    std::string text;
    // "Key derivation failed: {}", "Encryption failed: {}", "Decryption failed: {}"
    std::string display() const;
};

struct ManifestError {
    enum class Kind { Crypto, Serialization };
    Kind kind = Kind::Serialization;
    CryptoError crypto; // Crypto only
    std::string text;   // Serialization only

    static ManifestError from_crypto(CryptoError e) { return {Kind::Crypto, std::move(e), {}}; }
    static ManifestError serialization(std::string t) {
        return {Kind::Serialization, {}, std::move(t)};
    }
    // "Crypto error: {}" / "Serialization error: {}"
    std::string display() const;
};

struct LockError {
    std::string text; // the JSON reader's or writer's text
    std::string display() const { return "Serialization error: " + text; }
};

// A local file-system failure, carrying the platform's text (strerror or std::error_code).
struct IoError {
    std::string text;
};

// Refusals the page tells apart by a part of their text ("File is already locked", "File is
// locked by", "already exists", "exceeds maximum"); each has its constructor on AppError.
inline constexpr const char* kAlreadyLockedText = "File is already locked";
// '{}': the holder.
inline constexpr const char* kRaceLostText = "File is locked by {} (race condition)";
// '{}': the holder, then the lock's time.
inline constexpr const char* kLockedBySinceText = "File is locked by {} since {}";
// '{}': the name, then the folder (or the words for the root folder).
inline constexpr const char* kNameTakenText = "A file named '{}' already exists in {}";
inline constexpr const char* kUploadNameTakenText =
    "A file named '{}' already exists in {}. Rename it before uploading.";
// '{}': the limit in MB.
inline constexpr const char* kFileTooLargeText = "File exceeds maximum size of {} MB";

struct AppError {
    enum class Kind { S3, Crypto, Manifest, Io, ManifestDecryptionFailed, Other };
    std::variant<S3Error, CryptoError, ManifestError, IoError, std::monostate, std::string> value;

    AppError(S3Error e) : value(std::move(e)) {}       // NOLINT(google-explicit-constructor)
    AppError(CryptoError e) : value(std::move(e)) {}   // NOLINT(google-explicit-constructor)
    AppError(ManifestError e) : value(std::move(e)) {} // NOLINT(google-explicit-constructor)
    AppError(IoError e) : value(std::move(e)) {}       // NOLINT(google-explicit-constructor)
    static AppError other(std::string text) {
        return AppError(std::in_place_index<5>, std::move(text));
    }
    static AppError manifest_decryption_failed() { return AppError(std::in_place_index<4>); }
    // Other errors with the texts above.
    static AppError already_locked();
    static AppError race_lost(std::string_view holder);
    static AppError locked_by_since(std::string_view holder, std::string_view since);
    static AppError name_taken(std::string_view name, std::string_view folder);
    static AppError upload_name_taken(std::string_view name, std::string_view folder);
    static AppError file_too_large(std::uint64_t megabytes);

    Kind kind() const { return static_cast<Kind>(value.index()); }
    // "S3 error: {}", "Crypto error: {}", "Manifest error: {}", "IO error: {}", the fixed
    // decryption sentence, or the Other text unchanged.
    std::string display() const;

  private:
    template <std::size_t I, typename... A>
    explicit AppError(std::in_place_index_t<I> i, A&&... a) : value(i, std::forward<A>(a)...) {}
};

inline constexpr const char* kManifestDecryptionFailedText =
    "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is "
    "corrupted.";

} // namespace varnholt::store
