#pragma once
// Connecting to a workspace: prove the bucket works, find or create its salt, derive the workspace
// key from the passphrase, prove it against the passphrase marker (or create the marker), install
// the Connection and save the settings and the passphrase.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "session/command_result.h"
#include "session/config.h"
#include "session/keychain.h"
#include "session/state.h"
#include "store/errors.h"
#include "store/key_data.h"
#include "store/sealing.h"
#include "util/json.h"

namespace varnholt::session {

inline constexpr std::size_t kSaltBytes = store::kWorkspaceSaltBytes;
using WorkspaceSalt = store::WorkspaceSalt;

inline constexpr const char* kSaltlessWorkspaceText =
    "This bucket holds workspace data but no salt, so no passphrase can open it yet; nothing was "
    "written. Ask a member who is still connected to open the workspace, which puts its key data "
    "back, then connect again.";

// The nine saved settings plus the passphrase; nothing is trimmed.
struct SetupParams {
    SavedConfig config;
    std::string passphrase;

    SetupParams() = default;
    SetupParams(const SetupParams&) = default;
    SetupParams(SetupParams&&) = default;
    SetupParams& operator=(const SetupParams&) = default;
    SetupParams& operator=(SetupParams&&) = default;
    ~SetupParams(); // wipes the passphrase
};

struct TestConnectionParams {
    std::string endpoint;
    std::string bucket;
    std::string access_key;
    std::string secret_key;
    std::string region;

    TestConnectionParams() = default;
    TestConnectionParams(const TestConnectionParams&) = default;
    TestConnectionParams(TestConnectionParams&&) = default;
    TestConnectionParams& operator=(const TestConnectionParams&) = default;
    TestConnectionParams& operator=(TestConnectionParams&&) = default;
    ~TestConnectionParams(); // wipes the secret key
};

// Record readers for the router (the value is already known to be an object). Errors are the
// reader's description, e.g. "missing field `passphrase`".
std::expected<SetupParams, std::string> read_setup_params(const util::Json& obj);
std::expected<TestConnectionParams, std::string> read_test_connection_params(const util::Json& obj);

// Argon2id (v0x13, 64 MiB, 3 passes, 1 lane) of the passphrase's bytes with the salt; fails with
// the key-derivation CryptoError ("Key derivation failed: {}").
std::expected<store::WorkspaceKey, store::CryptoError>
derive_workspace_key(const std::string& passphrase, const WorkspaceSalt& salt);

// Commands. Storage failures reply with the S3Error text itself (no "S3 error: " prefix).
// setup_bucket: probes like test_connection (the conditional-write part is skipped when
// config.json records a pass for the same endpoint and bucket); also
// "Corrupted salt file on bucket", "Key derivation failed: {}",
// kSaltlessWorkspaceText (no salt, yet a manifest, marker or an object that may be a sealed blob,
// staged ones included: no salt is made), "Wrong passphrase — unable to decrypt workspace data."
// (also for a bucket without a marker that holds something sealed of which nothing opens under
// the key: no marker is made), a conditional-write probe text for a store answering 501 to the
// create-only write of the salt or marker,
// "Encryption failed: {}",
// "Could not determine home directory", a ConfigError's display, "Keychain error: {}". Once the
// new Connection is installed it stays, even when saving the settings or passphrase fails.
CommandOutcome setup_bucket(const AppState& state, Keychain& keychain, SetupParams params);
// Probes the bucket, then whether it honours conditional writes
// (store::probe_conditional_writes); touches no state, file or keychain.
CommandOutcome test_connection(const TestConnectionParams& params);

} // namespace varnholt::session
