#pragma once
// The keychain on the desktop's Secret Service (libsecret).
#include <memory>

#include "session/keychain.h"

namespace varnholt::platform {

// What a failure says when the cause is known, so that a person can act on it. The keychain's
// other failures carry the service's own description.
inline constexpr const char* kNoKeyringServiceText =
    "No keyring service is running. Varnholt keeps its passphrase and secret key in a Secret "
    "Service keyring such as GNOME Keyring: install or start one, then try again.";
inline constexpr const char* kKeyringLockedText =
    "The keyring is locked. Unlock it, then try again. Varnholt keeps its passphrase and secret "
    "key in a Secret Service keyring such as GNOME Keyring.";
inline constexpr const char* kNoDefaultKeyringText =
    "The keyring service has no default keyring to keep secrets in. Create one (the \"Login\" "
    "keyring of GNOME Keyring, for example) and unlock it, then try again.";

// Fails cleanly, never hangs, when no keyring unlocks. An entry whose keyring stays locked is a
// failure, not "no such entry".
std::unique_ptr<session::Keychain> make_secret_service_keychain();

} // namespace varnholt::platform
