#pragma once
// The saved connection settings: ~/.varnholt/config.json for everything but the secrets, the
// keychain (service "varnholt") for the bucket's secret key and each bucket's passphrase.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/command_result.h"
#include "session/keychain.h"
#include "session/state.h"
#include "util/json.h"
#include "util/record_fields.h"
#include "util/time.h"

namespace varnholt::session {

inline constexpr const char* kKeychainService = "varnholt";
// Account of the secret-key entry. Bucket names never hold capitals, spaces or ':', so it cannot
// collide with a passphrase entry (whose account is the bucket name).
inline constexpr const char* kSecretKeyAccount = "Varnholt: S3 secret key";

struct SavedConfig {
    std::string endpoint;
    std::string bucket;
    std::string access_key;
    std::string secret_key;
    std::string region;
    std::string display_name;
    std::string default_lock_type; // only "indefinite" means indefinite
    std::int64_t default_ttl_hours = 0;
    std::optional<std::string> workspace_dir;
    // Only in the file, never in a reply: set-up found that this endpoint's store honours
    // conditional writes for this bucket, so a reconnect with the same two need not ask again.
    // Readers that do not know the member skip it.
    bool conditional_writes_checked = false;

    SavedConfig() = default;
    SavedConfig(const SavedConfig&) = default;
    SavedConfig(SavedConfig&&) = default;
    SavedConfig& operator=(const SavedConfig&) = default;
    SavedConfig& operator=(SavedConfig&&) = default;
    ~SavedConfig(); // wipes secret_key
};

struct ConfigError {
    enum class Kind { Io, Serialization, Keychain, NoHomeDir };
    Kind kind = Kind::Io;
    std::string text; // the platform's, reader's or keychain's description; unused for NoHomeDir
    // "IO error: {}", "Serialization error: {}", "Keychain error: {}",
    // "Could not determine home directory"
    std::string display() const;
};

// ~/.varnholt/config.json, or NoHomeDir.
std::expected<std::filesystem::path, ConfigError> config_path();

// nullopt when there is no readable file at the path. Io for unreadable or non-UTF-8 text,
// Serialization for malformed content, Keychain when the secret key entry cannot be read (it is
// read only when the file carries no secret_key; a missing entry is Serialization "missing field
// `secret_key`").
std::expected<std::optional<SavedConfig>, ConfigError> load_config(Keychain& keychain);

// Writes .config.json.tmp (mode 0600; a unique name beside it when that one is taken, see
// util/files.h), stores the secret key entry, then renames the file over config.json. On a failed
// rename the previous secret key is put back (best effort), so file and keychain keep describing
// the same bucket.
std::expected<void, ConfigError> save_config(const SavedConfig& config, Keychain& keychain);

// Whether config.json, as it stands, records a passed conditional-write check for exactly this
// endpoint and bucket. Any failure to read it answers false.
bool saved_conditional_writes_checked(std::string_view endpoint, std::string_view bucket);

// The reply form: compact object of all nine fields, secret_key included.
util::Json saved_config_json(const SavedConfig& config);

// Reads the nine settings of SavedConfig from a record whose fields are, in order, endpoint,
// bucket, access_key, secret_key and region, then (from index `rest`) display_name,
// default_lock_type, default_ttl_hours and workspace_dir. secret_key may be absent or null unless
// required; whether it was given is returned.
bool read_saved_config(util::RecordFields& fields, SavedConfig& config, std::size_t rest,
                       bool secret_key_required);

// The five connection settings go into request headers (the access key and the region into the
// signature's header) and into invite codes: a control character there could add a header of
// its own. The label of the first field holding a C0 control character or DEL ("endpoint",
// "bucket name", "access key", "secret key", "region"), or nullopt.
std::optional<std::string_view> control_character_field(std::string_view endpoint,
                                                        std::string_view bucket,
                                                        std::string_view access_key,
                                                        std::string_view secret_key,
                                                        std::string_view region);
// "Invalid {label}: contains control character", for set-up and the connection test.
std::string control_character_text(std::string_view label);

// Why set-up and the connection test refuse these settings before any request, or nullopt: a
// control character in any field (control_character_text), or white space around the endpoint,
// which a paste brings along and which the URL parser only calls a request it cannot build.
std::optional<std::string> connection_fields_refusal(std::string_view endpoint,
                                                     std::string_view bucket,
                                                     std::string_view access_key,
                                                     std::string_view secret_key,
                                                     std::string_view region);

// update_config arguments; nullopt = not given. After save_config_update succeeds, the fields
// hold what was applied (display_name trimmed) and are what a live connection is patched with.
struct ConfigUpdate {
    std::optional<std::string> display_name = std::nullopt;
    std::optional<std::string> default_lock_type = std::nullopt;
    std::optional<std::int64_t> default_ttl_hours = std::nullopt;
    std::optional<std::string> workspace_dir = std::nullopt;
};

// True exactly when the text is present and is "indefinite", byte for byte.
bool is_indefinite(const std::optional<std::string>& lock_type);

// Commands. Each returns the reply value or the error whose text is the reply.
CommandOutcome load_saved_config(Keychain& keychain);
CommandOutcome get_current_config(Keychain& keychain);
CommandOutcome load_saved_passphrase(Keychain& keychain, const std::string& bucket);

// The file part of update_config: load, validate (name, then duration), apply and save. Texts:
// "No saved config found. Connect to a bucket first.", "Display name cannot be empty.",
// "Display name is too long (max 50 characters).", "Lock TTL must be between 1 and 168 hours.",
// or a ConfigError's display.
std::expected<ConfigUpdate, std::string> save_config_update(Keychain& keychain,
                                                            ConfigUpdate update);
// update_config: save_config_update, then under write access patch the live Connection, if any
// (an empty workspace directory means ~/.varnholt, or ".varnholt" without a home). Replies null.
CommandOutcome update_config(const AppState& state, Keychain& keychain, ConfigUpdate update);

} // namespace varnholt::session
