#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional "-" pre-release and "+" build metadata) and
// their precedence: numbers compare as numbers ("1.1.10" is newer than "1.1.3"), a pre-release
// orders below its release, and build metadata takes no part in the order.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt::shell::updater {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // dot-separated pre-release identifiers, empty for a release
    std::string build;            // metadata after "+", kept only for display
};

// Errors: "invalid version `{}`" (leading zeros, empty identifiers, a leading "v", blanks…).
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence as defined by Semantic Versioning 2.0.0.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

} // namespace varnholt::shell::updater
