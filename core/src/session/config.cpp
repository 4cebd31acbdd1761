#include "session/config.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/diag.h"
#include "util/escape.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/utf8.h"

namespace varnholt::session {
namespace {

constexpr std::size_t kMaxDisplayNameChars = 50;
constexpr std::int64_t kMinTtlHours = 1;
constexpr std::int64_t kMaxTtlHours = 168;

ConfigError io_error(std::string text) {
    return {ConfigError::Kind::Io, std::move(text)};
}
ConfigError errno_error() {
    return io_error(std::strerror(errno));
}

void wipe(std::string& secret) {
    wipe_secret(secret);
}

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

// The reply form without the secret key, which lives in the keychain.
std::string file_text(const SavedConfig& config) {
    util::Json obj = saved_config_json(config);
    wipe_secret(obj["secret_key"].get_ref<std::string&>());
    obj.erase("secret_key");
    return util::json_pretty(obj);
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
    SavedConfig config;
    bool has_secret_key = false;
    auto fields = saved_config_fields(config, false, &has_secret_key);
    if (auto read = read_json_fields(*json, fields); !read) {
        return std::unexpected(ConfigError{ConfigError::Kind::Serialization, read.error()});
    }
    if (!has_secret_key) {
        auto secret = keychain.read(kKeychainService, kSecretKeyAccount);
        if (!secret) {
            return std::unexpected(ConfigError{ConfigError::Kind::Keychain, secret.error()});
        }
        if (!secret->has_value()) {
            return std::unexpected(
                ConfigError{ConfigError::Kind::Serialization, "missing field `secret_key`"});
        }
        config.secret_key = **secret;
        wipe(**secret);
    }
    return config;
}

} // namespace

SavedConfig::~SavedConfig() {
    wipe(secret_key);
}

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

std::expected<std::filesystem::path, ConfigError> config_path() {
    auto dir = util::varnholt_dir();
    if (!dir) {
        return std::unexpected(ConfigError{ConfigError::Kind::NoHomeDir, {}});
    }
    return *dir / "config.json";
}

std::expected<std::optional<SavedConfig>, ConfigError> load_config(Keychain& keychain) {
    auto path = config_path();
    if (!path) {
        return std::unexpected(path.error());
    }
    // Any failure to look at the path (missing, or a folder on the way not accessible) means
    // there is no configuration yet, not an error.
    std::error_code ec;
    auto status = std::filesystem::status(*path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        return std::optional<SavedConfig>{};
    }
    auto bytes = read_whole_file(*path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (auto valid = util::validate_utf8(*bytes); !valid) {
        return std::unexpected(io_error(valid.error().message()));
    }
    auto config = parse_config_file(*bytes, keychain);
    wipe(*bytes); // an older file carries the secret key
    if (!config) {
        return std::unexpected(config.error());
    }
    return std::optional<SavedConfig>{std::move(*config)};
}

std::expected<void, ConfigError> save_config(const SavedConfig& config, Keychain& keychain) {
    auto path = config_path();
    if (!path) {
        return std::unexpected(path.error());
    }
    const std::filesystem::path dir = path->parent_path();
    // The folder holds the settings (and, by default, the decrypted working copies).
    if (auto made = util::create_private_folders(dir); !made) {
        return std::unexpected(io_error(made.error().message()));
    }
    // Owner-only from its creation: no moment in which another user may read it.
    auto temp = util::NewFile::create(*path, util::FileMode{0600});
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
    if (auto stored = keychain.write(kKeychainService, kSecretKeyAccount, config.secret_key);
        !stored) {
        if (previous && previous->has_value()) {
            wipe(**previous);
        }
        return std::unexpected(ConfigError{ConfigError::Kind::Keychain, stored.error()});
    }
    if (auto committed = temp->commit(); !committed) {
        ConfigError error = io_error(committed.error().message());
        if (previous && previous->has_value()) {
            if (auto restored = keychain.write(kKeychainService, kSecretKeyAccount, **previous);
                !restored) {
                util::diagf("Could not restore the previous secret key entry: {}",
                            restored.error());
            }
            wipe(**previous);
        }
        return std::unexpected(std::move(error));
    }
    if (previous && previous->has_value()) {
        wipe(**previous);
    }
    return {};
}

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

std::expected<void, std::string> read_json_fields(const util::Json& obj,
                                                  std::span<const JsonField> fields) {
    std::vector<bool> seen(fields.size(), false);
    for (auto member = obj.begin(); member != obj.end(); ++member) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const JsonField& field = fields[i];
            if (field.name != member.key()) {
                continue;
            }
            const util::Json& value = member.value();
            const bool optional = field.optional_text != nullptr || !field.required;
            if (optional && value.is_null()) {
                if (field.optional_text != nullptr) {
                    field.optional_text->reset();
                }
            } else if (field.integer != nullptr) {
                auto n = util::json_i64(value);
                if (!n) {
                    return std::unexpected(n.error());
                }
                *field.integer = *n;
                seen[i] = true;
            } else {
                auto s = util::json_string(value);
                if (!s) {
                    return std::unexpected(s.error());
                }
                if (field.optional_text != nullptr) {
                    *field.optional_text = std::move(*s);
                } else {
                    *field.text = std::move(*s);
                }
                seen[i] = true;
            }
            if (field.present != nullptr) {
                *field.present = seen[i];
            }
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && fields[i].optional_text == nullptr && !seen[i]) {
            return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
        }
    }
    return {};
}

std::vector<JsonField> saved_config_fields(SavedConfig& config, bool secret_key_required,
                                           bool* has_secret_key) {
    return {
        {.name = "endpoint", .text = &config.endpoint},
        {.name = "bucket", .text = &config.bucket},
        {.name = "access_key", .text = &config.access_key},
        {.name = "secret_key",
         .text = &config.secret_key,
         .present = has_secret_key,
         .required = secret_key_required},
        {.name = "region", .text = &config.region},
        {.name = "display_name", .text = &config.display_name},
        {.name = "default_lock_type", .text = &config.default_lock_type},
        {.name = "default_ttl_hours", .integer = &config.default_ttl_hours},
        {.name = "workspace_dir", .optional_text = &config.workspace_dir},
    };
}

std::expected<util::UtcTime, std::string> timed_lock_expiry(util::UtcTime from,
                                                            std::int64_t ttl_hours) {
    std::int64_t seconds = 0;
    if (!__builtin_mul_overflow(ttl_hours, std::int64_t{3600}, &seconds)) {
        if (auto expiry = util::add_seconds(from, seconds)) {
            return *expiry;
        }
    }
    return std::unexpected(fmt::format("Lock TTL of {} hours is out of range.", ttl_hours));
}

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

std::string control_character_text(std::string_view label) {
    return fmt::format("Invalid {}: contains control character", label);
}

bool is_indefinite(const std::optional<std::string>& lock_type) {
    return lock_type && *lock_type == "indefinite";
}

CommandResult load_saved_config(Keychain& keychain) {
    auto config = load_config(keychain);
    if (!config) {
        return std::unexpected(config.error().display());
    }
    if (!config->has_value()) {
        return util::Json(nullptr);
    }
    return saved_config_json(**config);
}

CommandResult get_current_config(Keychain& keychain) {
    return load_saved_config(keychain);
}

CommandResult load_saved_passphrase(Keychain& keychain, const std::string& bucket) {
    // The secret key's entry shares the service; it is never a bucket's passphrase.
    if (bucket == kSecretKeyAccount) {
        return util::Json(nullptr);
    }
    auto secret = keychain.read(kKeychainService, bucket);
    if (!secret) {
        return std::unexpected("Keychain error: " + secret.error());
    }
    if (!secret->has_value()) {
        return util::Json(nullptr);
    }
    util::Json reply = **secret;
    wipe(**secret);
    return reply;
}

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
        return std::unexpected(std::string("Lock TTL must be between 1 and 168 hours."));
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

CommandResult update_config(const AppState& state, Keychain& keychain, ConfigUpdate update) {
    auto applied = save_config_update(keychain, std::move(update));
    if (!applied) {
        return std::unexpected(applied.error());
    }
    return with_write_access(state, [&](std::unique_ptr<Connection>& slot) -> CommandResult {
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
