#include "session/connect.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <sodium.h>

#include "store/conditional_write_probe.h"
#include "store/layout.h"
#include "store/s3_client.h"
#include "util/paths.h"
#include "util/record_fields.h"
#include "util/secret.h"
#include "util/try.h"

namespace varnholt::session {
namespace {

constexpr const char* kCorruptedSalt = "Corrupted salt file on bucket";
constexpr const char* kWrongPassphrase = "Wrong passphrase — unable to decrypt workspace data.";

std::expected<WorkspaceSalt, store::AppError> salt_from(const store::Bytes& bytes) {
    if (bytes.size() != kSaltBytes) {
        return refusal(kCorruptedSalt);
    }
    WorkspaceSalt salt{};
    std::memcpy(salt.data(), bytes.data(), kSaltBytes);
    return salt;
}

// A salt or marker as found or stored: its content and the ETag it carries.
struct KeyObject {
    store::Bytes body;
    std::string etag;
};

// Reads a small key-data object; nullopt when there is none.
std::expected<std::optional<KeyObject>, store::AppError> read_key_object(const store::S3Client& c,
                                                                         const char* key) {
    auto stored = store::get_object_tagged(c, key, store::kSmallObjectMaxBytes);
    if (stored) {
        return KeyObject{std::move(stored->body), std::move(stored->etag)};
    }
    if (stored.error().kind != store::S3Error::Kind::NotFound) {
        return refusal(stored.error().display());
    }
    return std::optional<KeyObject>();
}

// Stores a key-data object create-only; when another client stored one first, theirs is read
// back (a failed read, NotFound included, is its storage text).
std::expected<KeyObject, store::AppError> create_key_object(const store::S3Client& c,
                                                            const char* key, store::Bytes body) {
    store::PutArgs args;
    args.key = key;
    args.body = &body;
    args.condition = store::Precondition::absent();
    auto put = store::put_object(c, args);
    if (!put) {
        return refusal(put.error().display());
    }
    if (put->answer == store::ConditionalAnswer::Done) {
        return KeyObject{std::move(body), std::move(put->etag)};
    }
    if (put->answer == store::ConditionalAnswer::Unsupported) {
        return refusal(store::S3Error::operation_failed(store::kIgnoresCreateOnlyText).display());
    }
    auto theirs = store::get_object_tagged(c, key, store::kSmallObjectMaxBytes);
    if (!theirs) {
        return refusal(theirs.error().display());
    }
    return KeyObject{std::move(theirs->body), std::move(theirs->etag)};
}

// Reads the workspace's salt, creating it create-only when the bucket has none; when another
// client creates it first, theirs is read back.
std::expected<KeyObject, store::AppError> find_or_create_salt(const store::S3Client& client) {
    if (auto stored = VARNHOLT_TRY(read_key_object(client, store::kSaltKey))) {
        return std::move(*stored);
    }
    // Sealed objects without their salt were made under a key nobody can derive again; a new
    // salt beside them would only hide that behind a wrong-passphrase answer for everyone.
    auto orphaned = store::holds_sealed_data(client);
    if (!orphaned) {
        return refusal(orphaned.error().display());
    }
    if (*orphaned) {
        // Every client stores the salt before anything sealed: a first client that connected
        // meanwhile has left its salt there by now.
        if (auto meanwhile = VARNHOLT_TRY(read_key_object(client, store::kSaltKey))) {
            return std::move(*meanwhile);
        }
        return refusal(kSaltlessWorkspaceText);
    }
    WorkspaceSalt fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    return create_key_object(
        client, store::kSaltKey,
        store::Bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
}

std::expected<void, store::AppError> open_marker(const store::Bytes& sealed,
                                                 const store::WorkspaceKey& key) {
    auto opened = store::decrypt_with_key(sealed, key);
    if (!opened) {
        return refusal(kWrongPassphrase);
    }
    util::wipe(*opened);
    return {};
}

// Proves the key against the passphrase marker, or makes it the workspace's passphrase by
// storing the marker create-only when there is none yet; the marker's ETag. A workspace that
// lost its marker but not what was sealed before is proved against that: the key must open
// something sealed there, or a marker under it would lock every member out.
std::expected<std::string, store::AppError> check_passphrase(const store::S3Client& client,
                                                             const store::WorkspaceKey& key) {
    if (auto stored = VARNHOLT_TRY(read_key_object(client, store::kPassphraseCheckKey))) {
        VARNHOLT_TRY(open_marker(stored->body, key));
        return std::move(stored->etag);
    }
    auto proved = store::key_opens_sealed_data(client, key);
    if (!proved) {
        return refusal(proved.error().display());
    }
    if (*proved && !**proved) {
        return refusal(kWrongPassphrase);
    }
    auto sealed = store::encrypt_with_key(store::Bytes(store::kPassphraseMarker), key);
    if (!sealed) {
        return refusal(sealed.error().display());
    }
    auto marker =
        VARNHOLT_TRY(create_key_object(client, store::kPassphraseCheckKey, std::move(*sealed)));
    VARNHOLT_TRY(open_marker(marker.body, key));
    return std::move(marker.etag);
}

} // namespace

SetupParams::~SetupParams() {
    util::wipe(passphrase);
}
TestConnectionParams::~TestConnectionParams() {
    util::wipe(secret_key);
}

std::expected<SetupParams, std::string> read_setup_params(const util::Json& obj) {
    // The passphrase comes right after the region in the record's field order.
    static constexpr std::array<std::string_view, 10> kNames = {
        "endpoint",   "bucket",       "access_key",        "secret_key",        "region",
        "passphrase", "display_name", "default_lock_type", "default_ttl_hours", "workspace_dir"};
    util::RecordFields fields(obj, "SetupParams", kNames, kNames.size());
    SetupParams params;
    (void)read_saved_config(fields, params.config, 6, true);
    params.passphrase = fields.text(5);
    if (fields.error()) {
        return std::unexpected(*fields.error());
    }
    return params;
}

std::expected<TestConnectionParams, std::string>
read_test_connection_params(const util::Json& obj) {
    static constexpr std::array<std::string_view, 5> kNames = {"endpoint", "bucket", "access_key",
                                                               "secret_key", "region"};
    util::RecordFields fields(obj, "TestConnectionParams", kNames, kNames.size());
    TestConnectionParams params;
    params.endpoint = fields.text(0);
    params.bucket = fields.text(1);
    params.access_key = fields.text(2);
    params.secret_key = fields.text(3);
    params.region = fields.text(4);
    if (fields.error()) {
        return std::unexpected(*fields.error());
    }
    return params;
}

std::expected<store::WorkspaceKey, store::CryptoError>
derive_workspace_key(const std::string& passphrase, const WorkspaceSalt& salt) {
    static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);
    (void)util::sodium_ready(); // picks the fastest Argon2 code
    constexpr unsigned long long kPasses = 3;
    constexpr std::size_t kMemoryBytes = std::size_t{65536} * 1024;
    store::WorkspaceKey key{};
    if (passphrase.size() > crypto_pwhash_PASSWD_MAX) {
        return std::unexpected(
            store::CryptoError{store::CryptoError::Kind::KeyDerivation, "passphrase is too long"});
    }
    // libsodium's Argon2id runs one lane.
    if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(),
                      kPasses, kMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        util::wipe(key.data(), key.size());
        return std::unexpected(
            store::CryptoError{store::CryptoError::Kind::KeyDerivation, "out of memory"});
    }
    return key;
}

CommandOutcome setup_bucket(const AppState& state, Keychain& keychain, SetupParams params) {
    SavedConfig& settings = params.config;
    if (auto refused =
            connection_fields_refusal(settings.endpoint, settings.bucket, settings.access_key,
                                      settings.secret_key, settings.region)) {
        return refusal(*refused);
    }
    store::S3Client client =
        store::build_s3_client(settings.endpoint, settings.bucket, settings.access_key,
                               settings.secret_key, settings.region);
    if (auto probed = store::probe_connection(client); !probed) {
        return refusal(probed.error().display());
    }
    // Check-out locks are exclusive only on a store that honours conditional writes, whoever
    // calls set-up. A reconnect with the settings saved after an earlier pass trusts that pass.
    if (!saved_conditional_writes_checked(settings.endpoint, settings.bucket)) {
        if (auto enforced = store::probe_conditional_writes(client); !enforced) {
            return refusal(enforced.error().display());
        }
    }
    settings.conditional_writes_checked = true;
    client.trust_conditions();
    const KeyObject salt_object = VARNHOLT_TRY(find_or_create_salt(client));
    const WorkspaceSalt salt = VARNHOLT_TRY(salt_from(salt_object.body));
    // Wiped on every way out of the command, an abandoned one included.
    util::Secret<store::WorkspaceKey> derived;
    if (auto key = derive_workspace_key(params.passphrase, salt)) {
        *derived = *key;
        util::wipe(key->data(), key->size());
    } else {
        return refusal(key.error().display());
    }
    std::string marker_etag = VARNHOLT_TRY(check_passphrase(client, *derived));
    std::filesystem::path workspace_dir;
    if (settings.workspace_dir && !settings.workspace_dir->empty()) {
        workspace_dir = *settings.workspace_dir;
    } else if (auto fallback = util::varnholt_dir()) {
        workspace_dir = *fallback;
    } else {
        return refusal("Could not determine home directory");
    }
    std::unique_ptr<Connection> connection = new_connection(
        std::move(client), std::move(*derived), settings.display_name, std::move(workspace_dir),
        settings.default_ttl_hours, is_indefinite(settings.default_lock_type));
    connection->set_key_data(store::ProvedKeyData(
        salt, store::ProvedKeyData::Tags{salt_object.etag, std::move(marker_etag)}));

    return with_write_access(state, [&](std::unique_ptr<Connection>& slot) -> CommandOutcome {
        slot = std::move(connection); // the one replaced wipes its key as it goes
        if (auto saved = save_config(settings, keychain); !saved) {
            return refusal(saved.error().display());
        }
        if (auto stored = keychain.write(kKeychainService, settings.bucket, params.passphrase);
            !stored) {
            return refusal("Keychain error: " + stored.error());
        }
        return util::Json(nullptr);
    });
}

CommandOutcome test_connection(const TestConnectionParams& params) {
    if (auto refused = connection_fields_refusal(params.endpoint, params.bucket, params.access_key,
                                                 params.secret_key, params.region)) {
        return refusal(*refused);
    }
    store::S3Client client = store::build_s3_client(
        params.endpoint, params.bucket, params.access_key, params.secret_key, params.region);
    if (auto probed = store::probe_connection(client); !probed) {
        return refusal(probed.error().display());
    }
    if (auto enforced = store::probe_conditional_writes(client); !enforced) {
        return refusal(enforced.error().display());
    }
    return util::Json(nullptr);
}

} // namespace varnholt::session
