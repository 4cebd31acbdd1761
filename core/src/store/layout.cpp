/*
 * Builds the bucket key of each of a file's objects (lock, lock history, blob, staged blob, kept
 * blob) as prefix, id and suffix, and parses staged, kept and lock keys back into the file id they
 * name. The parsers undo the builders: for any id and tag without '-',
 * `staged_file_id(staging_object_key(id, tag))` gives back `id`.
 */
#include "store/layout.h"

namespace varnholt::store {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kKeptSuffix = "-previous";

} // namespace

std::string lock_object_key(std::string_view file_id) {
    return std::string(kLockPrefix).append(file_id).append(kLockSuffix);
}

std::string history_object_key(std::string_view file_id) {
    return std::string(kHistoryPrefix).append(file_id).append(".jsonl");
}

std::string blob_object_key(std::string_view file_id) {
    return std::string(kBlobPrefix).append(file_id);
}

std::string staging_object_key(std::string_view file_id, std::string_view tag) {
    return std::string(kStagingPrefix).append(file_id).append("-").append(tag);
}

std::string kept_blob_key(std::string_view staged_key) {
    return std::string(staged_key).append(kKeptSuffix);
}

// The kept shape is tried first because a kept key also fits the staged shape. For
// ".varnholt/staging/a-t-previous" the kept parse gives "a"; the staged parse alone would take
// "previous" as the tag and give "a-t".
std::optional<std::string> staged_file_id(std::string_view key) {
    if (auto kept = kept_blob_file_id(key)) {
        return kept;
    }
    const std::string_view prefix = kStagingPrefix;
    if (!key.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view staged = key.substr(prefix.size());
    // The last '-' splits id from tag, so an id may itself hold dashes: "x-y-t1" gives "x-y". An
    // empty id ("-t1") or an empty tag ("x-") is refused.
    const std::size_t dash = staged.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == staged.size()) {
        return std::nullopt;
    }
    return std::string(staged.substr(0, dash));
}

std::optional<std::string> kept_blob_file_id(std::string_view key) {
    const std::string_view prefix = kStagingPrefix;
    // The size check keeps the substr length below from going negative when prefix and suffix
    // would overlap in a short key.
    if (!key.starts_with(prefix) || !key.ends_with(kKeptSuffix) ||
        key.size() < prefix.size() + kKeptSuffix.size()) {
        return std::nullopt;
    }
    const std::string_view staged =
        key.substr(prefix.size(), key.size() - prefix.size() - kKeptSuffix.size());
    const std::size_t dash = staged.rfind('-');
    if (dash == std::string_view::npos || dash == 0) {
        return std::nullopt;
    }
    return std::string(staged.substr(0, dash));
}

std::optional<std::string> lock_key_file_id(std::string_view key) {
    const std::string_view prefix = kLockPrefix;
    if (!key.starts_with(prefix) || !key.ends_with(kLockSuffix) ||
        key.size() < prefix.size() + kLockSuffix.size()) {
        return std::nullopt;
    }
    return std::string(key.substr(prefix.size(), key.size() - prefix.size() - kLockSuffix.size()));
}

} // namespace varnholt::store
