/*
 * Reads and writes the saved connection settings in config.json under the program's folder,
 * keeping the secret key in the keychain instead of the file. load_config reads the whole file,
 * checks it is UTF-8 and parses it strictly through RecordFields; when the file has no secret_key,
 * the key comes from the keychain. save_config writes a new owner-only file, stores the key in the
 * keychain and only then commits the file, putting the old keychain value back when the commit
 * fails. The command functions wrap these for replies, and update_config saves first, then applies
 * the change to the live Connection under write access. Copies of the secret are wiped once used.
 */
#include "session/config.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/lock_records.h"
#include "util/diag.h"
#include "util/escape.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/secret.h"
#include "util/try.h"
#include "util/utf8.h"

namespace varnholt::session {
namespace {

// Counted in UTF-8 characters by utf8_char_count, not bytes, to match the "max 50 characters"
// reply.
constexpr std::size_t kMaxDisplayNameChars = 50;
// Both bounds are inclusive: 1 and 168 pass, 0 and 169 are refused with store::kLockTtlRangeText.
constexpr std::int64_t kMinTtlHours = 1;
constexpr std::int64_t kMaxTtlHours = 168;

ConfigError io_error(std::string text) {
    return {ConfigError::Kind::Io, std::move(text)};
}
ConfigError errno_error() {
    return io_error(std::strerror(errno));
}

// Reads in 8 KiB chunks until read() returns 0 and retries on EINTR; any other read error is
// turned into text before close(), so close() cannot change the errno it reports.
std::expected<std::string, ConfigError> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno_error());
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ConfigError error = errno_error();
            ::close(fd);
            return std::unexpected(std::move(error));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Written only when true, so a file without this member reads as not checked.
constexpr const char* kConditionalWritesMember = "conditional_writes_checked";

// The reply form without the secret key, which lives in the keychain.
std::string file_text(const SavedConfig& config) {
    // saved_config_json carries the secret key, so that copy is overwritten in place before the
    // member is erased.
    util::Json obj = saved_config_json(config);
    util::wipe(obj["secret_key"].get_ref<std::string&>());
    obj.erase("secret_key");
    if (config.conditional_writes_checked) {
        obj[kConditionalWritesMember] = true;
    }
    return util::json_pretty(obj);
}

// Only a JSON boolean true counts; a missing member, a string "true" or false all give false.
bool checked_member(const util::Json& obj) {
    auto it = obj.find(kConditionalWritesMember);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::expected<SavedConfig, ConfigError> parse_config_file(std::string_view text,
                                                          Keychain& keychain) {
    auto json = util::parse_json_strict(text);
    if (!json) {
        return std::unexpected(ConfigError{ConfigError::Kind::Serialization, json.error()});
    }
    if (!json->is_object()) {
        return std::unexpected(ConfigError{ConfigError::Kind::Serialization,
                                           "invalid type: " + util::json_value_description(*json) +
                                               ", expected struct SavedConfig"});
    }
    // The nine members in the index order that read_saved_config expects.
    static constexpr std::array<std::string_view, 9> kNames = {
        "endpoint",     "bucket",       "access_key",        "secret_key",
        "region",       "display_name", "default_lock_type", "default_ttl_hours",
        "workspace_dir"};
    util::RecordFields fields(*json, "SavedConfig", kNames, kNames.size());
    SavedConfig config;
    // rest = 5 puts display_name, default_lock_type, default_ttl_hours and workspace_dir at
    // indices 5 to 8; the secret key is optional here because newer files leave it out.
    const bool has_secret_key = read_saved_config(fields, config, 5, false);
    // A field error is reported as Serialization before the keychain is touched, so a broken file
    // never reads the secret.
    if (fields.error()) {
        return std::unexpected(ConfigError{ConfigError::Kind::Serialization, *fields.error()});
    }
    // Read from the parsed JSON directly, not through fields.
    config.conditional_writes_checked = checked_member(*json);
    if (!has_secret_key) {
        // A keychain failure is a Keychain error; an absent entry gets the same text as a missing
        // member in the file.
        auto secret = keychain.read(kKeychainService, kSecretKeyAccount);
        if (!secret) {
            return std::unexpected(ConfigError{ConfigError::Kind::Keychain, secret.error()});
        }
        if (!secret->has_value()) {
            return std::unexpected(
                ConfigError{ConfigError::Kind::Serialization, "missing field `secret_key`"});
        }
        // The keychain's copy is wiped once it has been copied into the config.
        config.secret_key = **secret;
        util::wipe(**secret);
    }
    return config;
}

} // namespace

SavedConfig::~SavedConfig() {
    util::wipe(secret_key);
}

// NoHomeDir, and any value outside the listed kinds, gives the home-directory text.
std::string ConfigError::display() const {
    switch (kind) {
    case Kind::Io:
        return "IO error: " + text;
    case Kind::Serialization:
        return "Serialization error: " + text;
    case Kind::Keychain:
        return "Keychain error: " + text;
    case Kind::NoHomeDir:
        break;
    }
    return "Could not determine home directory";
}

// NoHomeDir when util::varnholt_dir yields no folder.
std::expected<std::filesystem::path, ConfigError> config_path() {
    auto dir = util::varnholt_dir();
    if (!dir) {
        return std::unexpected(ConfigError{ConfigError::Kind::NoHomeDir, {}});
    }
    return *dir / "config.json";
}

std::expected<std::optional<SavedConfig>, ConfigError> load_config(Keychain& keychain) {
    auto path = VARNHOLT_TRY(config_path());
    // Any failure to look at the path (missing, or a folder on the way not accessible) means
    // there is no configuration yet, not an error.
    std::error_code ec;
    // The error_code overload never throws; an unreadable path and a missing file both give "no
    // configuration".
    auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        return std::optional<SavedConfig>{};
    }
    auto bytes = VARNHOLT_TRY(read_whole_file(path));
    // Invalid UTF-8 is reported as an Io error, not a Serialization one.
    if (auto valid = util::validate_utf8(bytes); !valid) {
        return std::unexpected(io_error(valid.error().message()));
    }
    auto config = parse_config_file(bytes, keychain);
    // Wiped whether parsing succeeded or not.
    util::wipe(bytes); // an older file carries the secret key
    if (!config) {
        return std::unexpected(config.error());
    }
    return std::optional<SavedConfig>{std::move(*config)};
}

// The steps run in this order: create the folders, create the new file, write it, read the old
// secret, store the new secret, commit the file.
std::expected<void, ConfigError> save_config(const SavedConfig& config, Keychain& keychain) {
    auto path = VARNHOLT_TRY(config_path());
    const std::filesystem::path dir = path.parent_path();
    // The folder holds the settings (and, by default, the decrypted working copies).
    if (auto made = util::create_private_folders(dir); !made) {
        return std::unexpected(io_error(made.error().message()));
    }
    // Owner-only from its creation: no moment in which another user may read it.
    auto temp = util::NewFile::create(path, util::FileMode{0600});
    if (!temp) {
        return std::unexpected(io_error(temp.error().message()));
    }
    if (auto written = temp->write(file_text(config)); !written) {
        return std::unexpected(io_error(written.error().message()));
    }

    // The keychain entry changes only once the new file is ready to take its place, and goes back
    // to its old value when the rename fails: a keychain that runs ahead of config.json would make
    // the next auto-connect sign the old bucket's requests with the new bucket's secret.
    auto previous = keychain.read(kKeychainService, kSecretKeyAccount);
    // When storing fails, the file is not committed, so config.json and the keychain both keep
    // their old contents.
    if (auto stored = keychain.write(kKeychainService, kSecretKeyAccount, config.secret_key);
        !stored) {
        if (previous && previous->has_value()) {
            util::wipe(**previous);
        }
        return std::unexpected(ConfigError{ConfigError::Kind::Keychain, stored.error()});
    }
    // A failed commit puts back the keychain value read before the write; when there was no
    // earlier entry, nothing is put back.
    if (auto committed = temp->commit(); !committed) {
        ConfigError error = io_error(committed.error().message());
        if (previous && previous->has_value()) {
            if (auto restored = keychain.write(kKeychainService, kSecretKeyAccount, **previous);
                !restored) {
                util::diagf("Could not restore the previous secret key entry: {}",
                            restored.error());
            }
            util::wipe(**previous);
        }
        return std::unexpected(std::move(error));
    }
    if (previous && previous->has_value()) {
        util::wipe(**previous);
    }
    return {};
}

// Any failure (no folder, unreadable file, bad JSON, flag not true) answers false; true only when
// the file's endpoint and bucket equal the given ones exactly. Neither the keychain nor the UTF-8
// check is involved.
bool saved_conditional_writes_checked(std::string_view endpoint, std::string_view bucket) {
    auto path = config_path();
    if (!path) {
        return false;
    }
    auto bytes = read_whole_file(*path);
    if (!bytes) {
        return false;
    }
    auto json = util::parse_json_strict(*bytes);
    util::wipe(*bytes); // an older file carries the secret key
    if (!json || !json->is_object() || !checked_member(*json)) {
        return false;
    }
    const auto text_is = [&](const char* name, std::string_view want) {
        auto it = json->find(name);
        return it != json->end() && it->is_string() && it->get_ref<const std::string&>() == want;
    };
    const bool same = text_is("endpoint", endpoint) && text_is("bucket", bucket);
    // An older file's secret, held in the parsed JSON, is overwritten before the JSON goes away.
    if (auto secret = json->find("secret_key"); secret != json->end() && secret->is_string()) {
        util::wipe(secret->get_ref<std::string&>());
    }
    return same;
}

// Includes the secret key, so the reply from load_saved_config carries it; file_text removes it
// before writing. A missing workspace_dir becomes null.
util::Json saved_config_json(const SavedConfig& config) {
    util::Json obj = util::Json::object();
    obj["endpoint"] = config.endpoint;
    obj["bucket"] = config.bucket;
    obj["access_key"] = config.access_key;
    obj["secret_key"] = config.secret_key;
    obj["region"] = config.region;
    obj["display_name"] = config.display_name;
    obj["default_lock_type"] = config.default_lock_type;
    obj["default_ttl_hours"] = config.default_ttl_hours;
    obj["workspace_dir"] =
        config.workspace_dir ? util::Json(*config.workspace_dir) : util::Json(nullptr);
    return obj;
}

// Indices 0 to 4 are fixed, while rest sets where the last four fields start. Answers false only
// when the secret key is optional and absent.
bool read_saved_config(util::RecordFields& fields, SavedConfig& config, std::size_t rest,
                       bool secret_key_required) {
    config.endpoint = fields.text(0);
    config.bucket = fields.text(1);
    config.access_key = fields.text(2);
    bool has_secret_key = true;
    if (secret_key_required) {
        config.secret_key = fields.text(3);
    } else if (auto secret = fields.optional_text(3)) {
        config.secret_key = std::move(*secret);
        util::wipe(*secret);
    } else {
        has_secret_key = false;
    }
    config.region = fields.text(4);
    config.display_name = fields.text(rest);
    config.default_lock_type = fields.text(rest + 1);
    config.default_ttl_hours = fields.i64(rest + 2);
    config.workspace_dir = fields.optional_text(rest + 3);
    return has_secret_key;
}

// Checks in the listed order and names the first bad field: with control characters in both bucket
// and region, the answer is "bucket name".
std::optional<std::string_view> control_character_field(std::string_view endpoint,
                                                        std::string_view bucket,
                                                        std::string_view access_key,
                                                        std::string_view secret_key,
                                                        std::string_view region) {
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"endpoint", endpoint},     {"bucket name", bucket}, {"access key", access_key},
        {"secret key", secret_key}, {"region", region},
    };
    for (const auto& [label, value] : fields) {
        if (util::has_control_character(value)) {
            return label;
        }
    }
    return std::nullopt;
}

// For example "Invalid secret key: contains control character".
std::string control_character_text(std::string_view label) {
    return fmt::format("Invalid {}: contains control character", label);
}

// Control characters in any field come first; after that, only the endpoint is checked for
// surrounding spaces, found when trimming changes its length.
std::optional<std::string> connection_fields_refusal(std::string_view endpoint,
                                                     std::string_view bucket,
                                                     std::string_view access_key,
                                                     std::string_view secret_key,
                                                     std::string_view region) {
    if (auto bad = control_character_field(endpoint, bucket, access_key, secret_key, region)) {
        return control_character_text(*bad);
    }
    if (util::trim_unicode(endpoint).size() != endpoint.size()) {
        return "The endpoint URL has spaces before or after it. Remove them and try again.";
    }
    return std::nullopt;
}

// Only the exact text "indefinite"; nullopt or any other text means a timed lock.
bool is_indefinite(const std::optional<std::string>& lock_type) {
    return lock_type && *lock_type == "indefinite";
}

CommandOutcome load_saved_config(Keychain& keychain) {
    auto config = load_config(keychain);
    if (!config) {
        return refusal(config.error().display());
    }
    // No configuration file yet: the reply is null, not an error.
    if (!config->has_value()) {
        return util::Json(nullptr);
    }
    return saved_config_json(**config);
}

CommandOutcome get_current_config(Keychain& keychain) {
    return load_saved_config(keychain);
}

// Each bucket's passphrase is the keychain entry named after the bucket, under the same service as
// the secret key.
CommandOutcome load_saved_passphrase(Keychain& keychain, const std::string& bucket) {
    // The secret key's entry shares the service; it is never a bucket's passphrase.
    if (bucket == kSecretKeyAccount) {
        return util::Json(nullptr);
    }
    auto secret = keychain.read(kKeychainService, bucket);
    if (!secret) {
        return refusal("Keychain error: " + secret.error());
    }
    if (!secret->has_value()) {
        return util::Json(nullptr);
    }
    util::Json reply = **secret;
    util::wipe(**secret);
    return reply;
}

// Every check runs before anything is written, and a member left unset keeps its saved value. A
// display name of " Ann " is saved as "Ann", and the returned update carries the trimmed name so
// update_config applies the same value.
std::expected<ConfigUpdate, std::string> save_config_update(Keychain& keychain,
                                                            ConfigUpdate update) {
    auto loaded = load_config(keychain);
    if (!loaded) {
        return std::unexpected(loaded.error().display());
    }
    if (!loaded->has_value()) {
        return std::unexpected(std::string("No saved config found. Connect to a bucket first."));
    }
    if (update.display_name) {
        std::string trimmed(util::trim_unicode(*update.display_name));
        if (trimmed.empty()) {
            return std::unexpected(std::string("Display name cannot be empty."));
        }
        if (util::utf8_char_count(trimmed) > kMaxDisplayNameChars) {
            return std::unexpected(std::string("Display name is too long (max 50 characters)."));
        }
        update.display_name = std::move(trimmed);
    }
    if (update.default_ttl_hours &&
        (*update.default_ttl_hours < kMinTtlHours || *update.default_ttl_hours > kMaxTtlHours)) {
        return std::unexpected(std::string(store::kLockTtlRangeText));
    }
    SavedConfig& config = **loaded;
    if (update.display_name) {
        config.display_name = *update.display_name;
    }
    if (update.default_lock_type) {
        config.default_lock_type = *update.default_lock_type;
    }
    if (update.default_ttl_hours) {
        config.default_ttl_hours = *update.default_ttl_hours;
    }
    if (update.workspace_dir) {
        config.workspace_dir = *update.workspace_dir;
    }
    if (auto saved = save_config(config, keychain); !saved) {
        return std::unexpected(saved.error().display());
    }
    return update;
}

// The file is saved before the connection is touched; with no live connection the reply is null
// and only the file changed.
CommandOutcome update_config(const AppState& state, Keychain& keychain, ConfigUpdate update) {
    auto applied = save_config_update(keychain, std::move(update));
    if (!applied) {
        return refusal(std::move(applied.error()));
    }
    return with_write_access(state, [&](std::unique_ptr<Connection>& slot) -> CommandOutcome {
        if (!slot) {
            return util::Json(nullptr);
        }
        if (applied->display_name) {
            slot->set_display_name(*applied->display_name);
        }
        if (applied->default_lock_type) {
            slot->set_default_lock_indefinite(is_indefinite(applied->default_lock_type));
        }
        if (applied->default_ttl_hours) {
            slot->set_default_lock_hours(*applied->default_ttl_hours);
        }
        if (applied->workspace_dir) {
            // An empty workspace_dir is saved as empty, but the live connection gets
            // util::varnholt_dir instead, or ".varnholt" when that folder cannot be found.
            if (!applied->workspace_dir->empty()) {
                slot->set_workspace_dir(*applied->workspace_dir);
            } else {
                slot->set_workspace_dir(util::varnholt_dir().value_or(".varnholt"));
            }
        }
        return util::Json(nullptr);
    });
}

} // namespace varnholt::session
