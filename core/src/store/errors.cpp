#include "store/errors.h"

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
        return "Crypto error: " + crypto.display();
    }
    return "Serialization error: " + text;
}

std::string AppError::display() const {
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
        return kManifestDecryptionFailedText;
    case Kind::Other:
        return std::get<std::string>(value);
    }
    return {};
}

}  // namespace varnholt::store
