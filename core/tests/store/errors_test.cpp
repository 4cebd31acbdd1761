/*
 * Pins the display text of each store error shown here and checks that AppError's kind follows the
 * error it wraps. Each wrapper puts its own prefix in front of the inner error's text. An S3 error
 * inside an AppError therefore reads "S3 error: S3 operation failed: ...", and a crypto error
 * inside a manifest error carries three prefixes. manifest_decryption_failed and other add no
 * prefix, and other passes its text through unchanged, braces and newline included.
 */
#include <gtest/gtest.h>

#include "store/errors.h"

using namespace varnholt::store;

// The page recognises failures by substrings of these texts, so they are pinned byte for byte.
TEST(Errors, DisplayTextsNestTheirPrefixes) {
    // The 403 text holds an em dash (U+2014), so the byte comparison covers multi-byte UTF-8 as
    // well as the ASCII prefixes.
    const std::string http403 =
        "HTTP 403 \u2014 Access denied. Check that your access key and secret key are correct.";
    const CryptoError seal_failed{CryptoError::Kind::Encryption, "aead::Error"};
    struct Case {
        std::string shown;
        std::string expected;
    } cases[] = {
        {AppError(S3Error::operation_failed(http403)).display(),
         "S3 error: S3 operation failed: HTTP 403 \u2014 Access denied. Check that your access "
         "key and secret key are correct."},
        {AppError(S3Error::not_found(".varnholt/files/0a1b2c3d4e5f")).display(),
         "S3 error: Object not found: .varnholt/files/0a1b2c3d4e5f"},
        {AppError(S3Error::conflict()).display(), "S3 error: Conflict: object already exists"},
        {S3Error::operation_failed("Connection timed out.").display(),
         "S3 operation failed: Connection timed out."},
        {AppError(CryptoError{CryptoError::Kind::Decryption,
                              "Encrypted data too short: expected at least 112 bytes, got 5"})
             .display(),
         "Crypto error: Decryption failed: Encrypted data too short: expected at least 112 bytes, "
         "got 5"},
        {AppError(CryptoError{CryptoError::Kind::KeyDerivation, "out of memory"}).display(),
         "Crypto error: Key derivation failed: out of memory"},
        {AppError(seal_failed).display(), "Crypto error: Encryption failed: aead::Error"},
        {AppError(ManifestError::from_crypto(seal_failed)).display(),
         "Manifest error: Crypto error: Encryption failed: aead::Error"},
        {AppError(ManifestError::serialization("missing field `salt`")).display(),
         "Manifest error: Serialization error: missing field `salt`"},
        {AppError(IoError{"Permission denied (os error 13)"}).display(),
         "IO error: Permission denied (os error 13)"},
        {AppError::manifest_decryption_failed().display(),
         "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is "
         "corrupted."},
        {AppError::other("File is already locked").display(), "File is already locked"},
        {AppError::other("keeps {} and\nbreaks").display(), "keeps {} and\nbreaks"},
        {LockError{"duplicate field `version`"}.display(),
         "Serialization error: duplicate field `version`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
    }
    // The constant itself is pinned by its byte length, apart from the display of
    // manifest_decryption_failed() checked above.
    EXPECT_EQ(std::string(kManifestDecryptionFailedText).size(), 96u);
}

// Each wrapped error type maps to its own Kind, and the two factory errors have kinds of their
// own. A failed manifest decryption is therefore not reported as Other.
TEST(Errors, KindFollowsTheWrappedError) {
    EXPECT_EQ(AppError(S3Error::conflict()).kind(), AppError::Kind::S3);
    EXPECT_EQ(AppError(CryptoError{}).kind(), AppError::Kind::Crypto);
    EXPECT_EQ(AppError(ManifestError::serialization("x")).kind(), AppError::Kind::Manifest);
    EXPECT_EQ(AppError(IoError{"x"}).kind(), AppError::Kind::Io);
    EXPECT_EQ(AppError::manifest_decryption_failed().kind(),
              AppError::Kind::ManifestDecryptionFailed);
    EXPECT_EQ(AppError::other("x").kind(), AppError::Kind::Other);
}
