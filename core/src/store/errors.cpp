/*
 * Builds the display texts of the core's error types. Each display() puts its kind's fixed words
 * before the carried text, and nests the inner error's own display where one error wraps another.
 * AppError's named constructors fill the format strings from errors.h into an Other text.
 */
#include "store/errors.h"

#include <fmt/format.h>

namespace varnholt::store {

std::string S3Error::display() const {
    switch (kind) {
    case Kind::OperationFailed:
        return "S3 operation failed: " + text;
    case Kind::NotFound:
        return "Object not found: " + text;
    case Kind::Conflict:
        return "Conflict: object already exists";
    }
    // Reached only when kind holds a value outside the enum; the text is then empty.
    return {};
}

std::string CryptoError::display() const {
    switch (kind) {
    case Kind::KeyDerivation:
        return "Key derivation failed: " + text;
    case Kind::Encryption:
        return "Encryption failed: " + text;
    case Kind::Decryption:
        return "Decryption failed: " + text;
    }
    return {};
}

std::string ManifestError::display() const {
    if (kind == Kind::Crypto) {
        // Nesting example: a Decryption error "x" inside a ManifestError inside an AppError reads
        // "Manifest error: Crypto error: Decryption failed: x".
        return "Crypto error: " + crypto.display();
    }
    return "Serialization error: " + text;
}

AppError AppError::already_locked() {
    return other(kAlreadyLockedText);
}

AppError AppError::race_lost(std::string_view holder) {
    // The format is a run-time string, so fmt checks the argument count only when formatting.
    return other(fmt::format(fmt::runtime(kRaceLostText), holder));
}

AppError AppError::locked_by_since(std::string_view holder, std::string_view since) {
    return other(fmt::format(fmt::runtime(kLockedBySinceText), holder, since));
}

AppError AppError::name_taken(std::string_view name, std::string_view folder) {
    return other(fmt::format(fmt::runtime(kNameTakenText), name, folder));
}

AppError AppError::upload_name_taken(std::string_view name, std::string_view folder) {
    return other(fmt::format(fmt::runtime(kUploadNameTakenText), name, folder));
}

AppError AppError::file_too_large(std::uint64_t megabytes) {
    return other(fmt::format(fmt::runtime(kFileTooLargeText), megabytes));
}

std::string AppError::display() const {
    // kind() is the variant index, so these cases rely on Kind and the variant alternatives
    // staying in the same order.
    switch (kind()) {
    case Kind::S3:
        return "S3 error: " + std::get<S3Error>(value).display();
    case Kind::Crypto:
        return "Crypto error: " + std::get<CryptoError>(value).display();
    case Kind::Manifest:
        return "Manifest error: " + std::get<ManifestError>(value).display();
    case Kind::Io:
        return "IO error: " + std::get<IoError>(value).text;
    case Kind::ManifestDecryptionFailed:
        // The monostate alternative carries no text, so this fixed sentence gets no prefix.
        return kManifestDecryptionFailedText;
    case Kind::Other:
        return std::get<std::string>(value);
    }
    return {};
}

} // namespace varnholt::store
