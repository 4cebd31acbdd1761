#pragma once
// The keychain on the desktop's Secret Service (libsecret).
#include <memory>

#include "session/keychain.h"

namespace varnholt::platform {

// Fails cleanly, never hangs, when no keyring unlocks. An entry whose keyring stays locked is a
// failure, not "no such entry".
std::unique_ptr<session::Keychain> make_secret_service_keychain();

} // namespace varnholt::platform
