#pragma once
// Invite codes: "varn:" + URL-safe unpadded Base64 of the compact JSON of the storage settings
// (secret key included, passphrase not). Nothing is stored or changed by either command.
#include <cstdint>
#include <expected>
#include <string>

#include "session/command_result.h"
#include "session/keychain.h"

namespace varnholt::session {

struct InvitePayload {
    std::uint8_t v = 1;
    std::string endpoint;
    std::string bucket;
    std::string access_key;
    std::string secret_key;
    std::string region;

    InvitePayload() = default;
    InvitePayload(const InvitePayload&) = default;
    InvitePayload(InvitePayload&&) = default;
    InvitePayload& operator=(const InvitePayload&) = default;
    InvitePayload& operator=(InvitePayload&&) = default;
    ~InvitePayload(); // wipes secret_key
};

// The code for a payload.
std::string invite_code(const InvitePayload& payload);

// Reads a code used exactly as given. Errors: "Invalid invite code — must start with varn:",
// "Invalid invite code — corrupted data", "Invalid invite code — cannot read payload",
// "Invite code version {} not supported. Please update Varnholt.".
std::expected<InvitePayload, std::string> read_invite_code(const std::string& code);

// Commands. export_invite: the code from the saved configuration, or a ConfigError's display, or
// "No saved config. Connect to a bucket first.". parse_invite: the five storage texts as an
// object (endpoint, bucket, access_key, secret_key, region).
CommandOutcome export_invite(Keychain& keychain);
CommandOutcome parse_invite(const std::string& code);

} // namespace varnholt::session
