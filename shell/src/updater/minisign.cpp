/*
 * Parses minisign public keys and signatures from their text form and checks a release against
 * them. Blake2bHasher builds a BLAKE2b-512 digest incrementally: the caller feeds the file through
 * update and passes finish's result to verify_minisign with the parsed key and signature.
 * Verification checks, in order, the library, the prehashed algorithm tag, the key id, the
 * digest's signature and the signature over the trusted comment.
 */
#include "updater/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/secret.h"

namespace varnholt::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines split at "\n", each without a final "\r"; a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // For "a\r\nb\n" this gives "a" and "b". A blank line, including an extra final newline,
        // adds an empty entry and so changes the line count the parsers require.
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// Standard Base64 that must decode to exactly N bytes.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> decode(std::string_view b64) {
    // One spare byte lets an input that decodes to N+1 bytes be caught by the length check. Since
    // no characters are ignored, embedded spaces also make the input fail.
    std::array<std::uint8_t, N + 1> out{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size() || length != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> exact{};
    std::memcpy(exact.data(), out.data(), N);
    return exact;
}

} // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    const std::unexpected<std::string> malformed("malformed public key");
    const auto lines = lines_of(text);
    // A key must be exactly a comment line and a Base64 line.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return malformed;
    }
    auto raw = decode<42>(lines[1]);
    // The decoded key starts with the tag "Ed". The key id follows from offset 2, and the key
    // itself from offset 10.
    if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return malformed;
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    const std::unexpected<std::string> malformed("the release signature is malformed");
    const auto lines = lines_of(text);
    // The four lines are: untrusted comment, signature blob, trusted comment and global signature.
    // The trusted comment's text after its prefix is kept verbatim.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return malformed;
    }
    auto raw = decode<74>(lines[1]);
    auto global = decode<64>(lines[3]);
    if (!raw || !global) {
        return malformed;
    }
    MinisignSignature s;
    std::memcpy(s.algorithm.data(), raw->data(), 2);
    std::memcpy(s.key_id.data(), raw->data() + 2, s.key_id.size());
    std::memcpy(s.signature.data(), raw->data() + 10, s.signature.size());
    // The comment is stored without its prefix because only the bare text is covered by the global
    // signature.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    s.global_signature = *global;
    return s;
}

std::string key_id_text(const MinisignKeyId& id) {
    std::string out;
    // Bytes print last first, in uppercase hex, two digits each; an id whose first byte is 0x01
    // ends in "01".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += fmt::format("{:02X}", *it);
    }
    return out;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const Blake2b512& file_digest) {
    if (!util::sodium_ready()) {
        return std::unexpected(std::string("the signature cannot be checked"));
    }
    // "Ed" signs the whole file; only the prehashed form is accepted, so a large release is
    // verified from its digest and never held in memory.
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
        return std::unexpected(
            std::string("the release signature is not a prehashed minisign signature"));
    }
    // Comparing ids first gives a readable error naming both ids instead of a bare verification
    // failure.
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format("the release was signed with another key (key id {}, "
                                           "expected {})",
                                           key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    // The detached signature covers the 64-byte digest, not the file's bytes.
    if (crypto_sign_verify_detached(signature.signature.data(), file_digest.data(),
                                    file_digest.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the downloaded file does not match its signature"));
    }
    // The global signature covers the signature bytes followed directly by the trusted comment
    // text. A comment altered after signing fails here even when the file matches.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(),
                                             signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected(std::string(
            "the trusted comment of the release signature is not signed by the release key"));
    }
    return {};
}

// The state is keyed with nothing and set to crypto_generichash_BYTES_MAX output, which matches
// the 64-byte digest that finish writes.
Blake2bHasher::Blake2bHasher() {
    // Hashing needs no initialised library; verify_minisign initialises it before checking.
    crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2bHasher::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&m_state, bytes.data(), bytes.size());
}

// Meant to be called once after the last update, since it finalises m_state.
Blake2b512 Blake2bHasher::finish() {
    Blake2b512 digest{};
    crypto_generichash_final(&m_state, digest.data(), digest.size());
    return digest;
}

} // namespace varnholt::shell::updater
