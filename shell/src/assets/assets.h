#pragma once
// The page's files built into the executable: each stored Brotli-compressed under its key, with
// its content type, and the SHA-256 hashes of the page's scripts that the policy allows.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnholt::shell::assets {

struct EmbeddedAsset {
    std::string_view path;         // key: the path below the page's root with a leading "/",
                                   // e.g. "/index.html", "/assets/index-abc12345.js"
    std::string_view content_type; // e.g. "text/html"
    const unsigned char* data;     // Brotli-compressed bytes
    std::size_t size;
};

struct AssetTable {
    std::span<const EmbeddedAsset> files;
    // "'sha256-…'" sources allowed on every page, in this order: the page's entry script, the
    // bridge chunk, then any further script chunk.
    std::span<const std::string_view> script_hashes;
    // The origin of the password-breach range service the page was built to ask; the policy's
    // connect-src admits it.
    std::string_view breach_range_service;
};

// The generated table compiled into this executable (the build writes it from the page build).
const AssetTable& embedded_assets();

struct AssetResponse {
    std::string body; // decompressed
    std::string content_type;
    std::optional<std::string> csp; // the Content-Security-Policy value; set only on .html
};

// Resolves the path of a request to the page's origin (the URI's path, without query or
// fragment) to a file, with the page's fallbacks: "/" and unknown paths get "/index.html",
// "/x" also tries "/x.html" and "/x/index.html", one trailing "/" is dropped and percent escapes
// are decoded; `breach_range_service` as for the policy below. nullopt when nothing fits or the
// stored bytes do not decompress.
std::optional<AssetResponse> lookup_asset(const AssetTable& table, std::string_view request_path,
                                          std::string_view breach_range_service = {});

// The content security policy sent with every .html response of `table`. `breach_range_service`
// replaces the table's range service (the automation mode's own range server); empty keeps it.
std::string content_security_policy(const AssetTable& table,
                                    std::string_view breach_range_service = {});

} // namespace varnholt::shell::assets
