#pragma once
// The page's files built into the executable: each stored Brotli-compressed under its path,
// with its content type, and the SHA-256 hashes of the three scripts the policy allows.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnholt::shell {

struct EmbeddedAsset {
    std::string_view path;          // e.g. "index.html", "assets/index-abc.js"
    std::string_view content_type;  // e.g. "text/html"
    const unsigned char* data;      // Brotli-compressed bytes
    std::size_t size;
};

struct AssetTable {
    std::span<const EmbeddedAsset> files;
    std::array<std::string_view, 3> script_hashes;  // "'sha256-…'" sources for the policy
};

// The generated table compiled into this executable.
const AssetTable& embedded_assets();

struct AssetResponse {
    std::string body;                        // decompressed
    std::string content_type;
    std::optional<std::string> csp;          // set only on .html responses
};

// Resolves a request path of the custom scheme to a file, with the page's fallbacks; nullopt
// when nothing fits (or the stored data does not decompress).
std::optional<AssetResponse> lookup_asset(const AssetTable& table, std::string_view request_path);

}  // namespace varnholt::shell
