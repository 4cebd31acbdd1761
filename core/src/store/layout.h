#pragma once
// Where the workspace keeps its own objects in the bucket: every ".varnholt/…" key the program
// reads or writes is named here and nowhere else. The layout is the stored format shared by every
// member's client, so none of these may change.
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::store {

inline constexpr const char* kManifestKey = ".varnholt/manifest.enc";
inline constexpr const char* kManifestLockKey = ".varnholt/manifest.lock";
inline constexpr const char* kSaltKey = ".varnholt/salt";
inline constexpr const char* kPassphraseCheckKey = ".varnholt/passphrase-check";
// Written and deleted again by the connection checks.
inline constexpr const char* kProbeKey = ".varnholt/.connection-test";

inline constexpr const char* kLockPrefix = ".varnholt/locks/";
inline constexpr const char* kHistoryPrefix = ".varnholt/lock-history/";
inline constexpr const char* kBlobPrefix = ".varnholt/files/";
// A check-in's new blob waits here until its commit puts it in place, and the blob it replaces
// is kept here until the commit is confirmed. Only a kept blob is ever read, and only where the
// file's own blob does not hold its listed content: a check-in that died between putting its
// blob in place and saving the manifest left the listed content there alone.
inline constexpr const char* kStagingPrefix = ".varnholt/staging/";

// The keys of one file's objects; the id is used as given (callers check it first).
std::string lock_object_key(std::string_view file_id);    // .varnholt/locks/<id>.lock
std::string history_object_key(std::string_view file_id); // .varnholt/lock-history/<id>.jsonl
std::string blob_object_key(std::string_view file_id);    // .varnholt/files/<id>
// .varnholt/staging/<id>-<tag>
std::string staging_object_key(std::string_view file_id, std::string_view tag);
// Beside a staged blob, the blob its commit replaces: <staged key>-previous.
std::string kept_blob_key(std::string_view staged_key);
// The file id any object a check-in leaves under staging/ names, staged or kept
// (".varnholt/staging/<id>-<tag>" or that with "-previous"), or nullopt for a key of another shape.
std::optional<std::string> staged_file_id(std::string_view key);
// The file id a kept blob's key names (".varnholt/staging/<id>-<tag>-previous", the tag without
// a '-'), or nullopt for a key of any other shape.
std::optional<std::string> kept_blob_file_id(std::string_view key);

// The file id a lock object's key names (".varnholt/locks/<id>.lock"), or nullopt for a key of
// any other shape.
std::optional<std::string> lock_key_file_id(std::string_view key);

} // namespace varnholt::store
