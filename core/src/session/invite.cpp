/*
 * Turns storage settings into shareable invite codes and back. invite_code writes the payload as
 * compact JSON, Base64-encodes it without padding and adds the "varn:" prefix. read_invite_code
 * undoes these steps and checks the prefix, the Base64, the JSON shape, the version and control
 * characters, in that order, wiping each copy of the secret key it makes along the way.
 * export_invite builds a payload from the saved configuration, and parse_invite returns the
 * decoded settings to the page.
 */
#include "session/invite.h"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "session/config.h"
#include "util/json.h"
#include "util/record_fields.h"
#include "util/secret.h"

namespace varnholt::session {
namespace {

constexpr std::string_view kPrefix = "varn:";
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

} // namespace

InvitePayload::~InvitePayload() {
    util::wipe(secret_key);
}

std::string invite_code(const InvitePayload& payload) {
    util::Json obj = util::Json::object();
    obj["v"] = payload.v;
    obj["endpoint"] = payload.endpoint;
    obj["bucket"] = payload.bucket;
    obj["access_key"] = payload.access_key;
    obj["secret_key"] = payload.secret_key;
    obj["region"] = payload.region;
    std::string json = util::json_compact(obj);
    // The encoded length libsodium reports includes room for a terminating NUL, which is trimmed
    // after encoding.
    std::string encoded(sodium_base64_ENCODED_LEN(json.size(), kVariant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char*>(json.data()), json.size(), kVariant);
    encoded.resize(encoded.size() - 1); // the terminating NUL
    // The JSON text holds the secret key in plain form, so it is overwritten once encoded.
    util::wipe(json);
    return std::string(kPrefix) + encoded;
}

std::expected<InvitePayload, std::string> read_invite_code(const std::string& code) {
    if (code.size() < kPrefix.size() || code.compare(0, kPrefix.size(), kPrefix) != 0) {
        return std::unexpected(std::string("Invalid invite code — must start with varn:"));
    }
    const std::string_view text = std::string_view(code).substr(kPrefix.size());
    // This is an upper bound on the decoded size: each 4 characters give at most 3 bytes, plus 3
    // for a partial group; 10 characters reserve 9 bytes but decode to at most 7.
    std::string decoded(text.size() / 4 * 3 + 3, '\0');
    std::size_t decoded_len = 0;
    // No end pointer and no characters to ignore: anything outside the alphabet, a lone last
    // character or non-zero leftover bits fail the whole decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                          text.data(), text.size(), nullptr, &decoded_len, nullptr,
                          kVariant) != 0) {
        util::wipe(decoded);
        return std::unexpected(std::string("Invalid invite code — corrupted data"));
    }
    decoded.resize(decoded_len);

    InvitePayload payload;
    std::int64_t version = 0;
    auto json = util::parse_json_strict(decoded);
    util::wipe(decoded);
    bool readable = json && json->is_object();
    if (readable) {
        static constexpr std::array<std::string_view, 6> kNames = {
            "v", "endpoint", "bucket", "access_key", "secret_key", "region"};
        util::RecordFields fields(*json, "InvitePayload", kNames, kNames.size());
        // The version is read before the error check and accepted only in 0..255, so the later
        // cast to uint8_t cannot wrap.
        version = fields.i64(0);
        payload.endpoint = fields.text(1);
        payload.bucket = fields.text(2);
        payload.access_key = fields.text(3);
        payload.secret_key = fields.text(4);
        payload.region = fields.text(5);
        readable = !fields.error() && version >= 0 && version <= 255;
    }
    // Runs whether or not the payload was readable, so a parsed secret key is wiped even on the
    // error paths.
    if (json && json->is_object()) {
        // The parsed document holds the secret key too.
        if (auto member = json->find("secret_key"); member != json->end() && member->is_string()) {
            util::wipe(member->get_ref<std::string&>());
        }
    }
    if (!readable) {
        return std::unexpected(std::string("Invalid invite code — cannot read payload"));
    }
    // A well-formed code of any version other than 1 is refused by number, so the user sees that
    // the code is newer, not that it is broken.
    if (version != 1) {
        return std::unexpected("Invite code version " + std::to_string(version) +
                               " not supported. Please update Varnholt.");
    }
    // When the check names a field, that name goes into the error and the code is refused.
    if (auto bad = control_character_field(payload.endpoint, payload.bucket, payload.access_key,
                                           payload.secret_key, payload.region)) {
        return std::unexpected(
            fmt::format("Invalid invite code — {} contains control character", *bad));
    }
    payload.v = static_cast<std::uint8_t>(version);
    return payload;
}

CommandOutcome export_invite(Keychain& keychain) {
    auto config = load_config(keychain);
    if (!config) {
        return refusal(config.error().display());
    }
    if (!config->has_value()) {
        return refusal("No saved config. Connect to a bucket first.");
    }
    const SavedConfig& saved = **config;
    // v keeps its default of 1, and the passphrase is never part of the code.
    InvitePayload payload;
    payload.endpoint = saved.endpoint;
    payload.bucket = saved.bucket;
    payload.access_key = saved.access_key;
    payload.secret_key = saved.secret_key;
    payload.region = saved.region;
    return util::Json(invite_code(payload));
}

CommandOutcome parse_invite(const std::string& code) {
    auto payload = read_invite_code(code);
    if (!payload) {
        return refusal(std::move(payload.error()));
    }
    // The reply leaves out the version; only the five storage texts go back to the page.
    util::Json reply = util::Json::object();
    reply["endpoint"] = payload->endpoint;
    reply["bucket"] = payload->bucket;
    reply["access_key"] = payload->access_key;
    reply["secret_key"] = payload->secret_key;
    reply["region"] = payload->region;
    return reply;
}

} // namespace varnholt::session
