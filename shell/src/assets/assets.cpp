/*
 * Serves the page's embedded files for requests on the custom scheme. A request path loses one
 * trailing "/" and is percent-decoded. It is then keyed with one leading "/" and looked up in the
 * table, falling back to the same key plus ".html", then plus "/index.html", then to "/index.html"
 * itself. The matching entry's Brotli bytes are decompressed through a 4096-byte window. Every
 * .html response also gets a content security policy built from fixed text, the table's script
 * hashes and a range-service origin. The connect-src hosts are spliced in from build macros, so
 * the file does not compile without them.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

// Build settings (shell/assets.cmake): the hosts the page may reach besides its own origin.
#if !defined(VARNHOLT_CRASH_INGEST_HOSTS) || !defined(VARNHOLT_UPDATE_HOST)
#error "VARNHOLT_CRASH_INGEST_HOSTS and VARNHOLT_UPDATE_HOST come from the build"
#endif

namespace varnholt::shell::assets {
namespace {

// Everything of the policy but the script hashes, which come from the table in use.
constexpr std::string_view kPolicyBeforeScripts =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
// The macros are joined as adjacent string literals, so each must expand to a literal. The text
// ends in a space so that the range-service origin appended by content_security_policy becomes a
// connect-src source of its own.
constexpr std::string_view kPolicyAfterScripts =
    "; font-src 'self' data:; img-src 'self' data: blob:; "
    "connect-src ipc: http://ipc.localhost https://ipc.localhost " VARNHOLT_CRASH_INGEST_HOSTS
    " https://" VARNHOLT_UPDATE_HOST " https://*." VARNHOLT_UPDATE_HOST " ";

// Gives 0 to 15 for a hex digit of either case. The -1 lets percent_decode keep an escape it
// cannot read as written.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An escape that is not "%" and two hex digits stays as written: it cannot name a stored key
// either way, and the request then simply falls back like any other unknown path.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The check needs both digits present: "%41" (size 3, i = 0) decodes, while a "%4" at the
        // end stays as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F": 2 * 16 + 15 = 47, which is "/". A decoded slash therefore joins path
                // parts, so "x%2Fy" is looked up as "/x/y".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const EmbeddedAsset* find_file(const AssetTable& table, std::string_view key) {
    // This is a linear scan comparing each entry's path to the key, and the first match wins.
    const auto found = std::ranges::find(table.files, key, &EmbeddedAsset::path);
    return found == table.files.end() ? nullptr : &*found;
}

// The unique_ptr frees the decoder state on every return. A decoder that cannot be created yields
// nullopt, the same as corrupt data.
std::optional<std::string> decompress(const EmbeddedAsset& file) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 4096> buffer{};
    const std::uint8_t* next_in = file.data;
    std::size_t available_in = file.size;
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Only the bytes the decoder wrote are kept. For example, if 1000 bytes of room were left,
        // 4096 - 1000 = 3096 bytes are appended.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the stored data is not what was packed.
            if (available_in != 0)
                return std::nullopt;
            return out;
        // The window filled up, so the loop runs again with a fresh window. next_in and
        // available_in keep the decoder's position in the input.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated: all input is already given
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        // Any result outside the listed cases also yields nullopt.
        return std::nullopt;
    }
}

} // namespace

// The result reads "… script-src 'self' <hash> <hash> …; font-src … connect-src … <range
// service>". Each table hash is preceded by one space, in table order. An empty argument keeps the
// table's own range service.
std::string content_security_policy(const AssetTable& table,
                                    std::string_view breach_range_service) {
    std::string policy(kPolicyBeforeScripts);
    for (const std::string_view hash : table.script_hashes) {
        policy += ' ';
        policy += hash;
    }
    policy += kPolicyAfterScripts;
    policy += breach_range_service.empty() ? table.breach_range_service : breach_range_service;
    return policy;
}

std::optional<AssetResponse> lookup_asset(const AssetTable& table, std::string_view request_path,
                                          std::string_view breach_range_service) {
    // Only one trailing "/" is dropped, and this happens before decoding, so an encoded "%2F" at
    // the end stays.
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    // Both "" and "/" end up here and serve the root document. A path starting "//" loses only one
    // of its slashes.
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // For "/docs/", the key is "/docs", and the lookup tries "/docs", "/docs.html",
    // "/docs/index.html", then "/index.html".
    const std::string key = "/" + path;
    const EmbeddedAsset* file = find_file(table, key);
    if (file == nullptr)
        file = find_file(table, key + ".html");
    if (file == nullptr)
        file = find_file(table, key + "/index.html");
    if (file == nullptr)
        file = find_file(table, "/index.html");
    // Past the "/index.html" fallback, a path finds nothing only when the table holds no
    // "/index.html".
    if (file == nullptr)
        return std::nullopt;

    std::optional<std::string> body = decompress(*file);
    if (!body)
        return std::nullopt;
    AssetResponse response{std::move(*body), std::string(file->content_type), std::nullopt};
    // The stored path decides this, not the request path, so an unknown path served by the
    // "/index.html" fallback still carries the policy.
    if (file->path.ends_with(".html")) {
        response.csp = content_security_policy(table, breach_range_service);
    }
    return response;
}

} // namespace varnholt::shell::assets
