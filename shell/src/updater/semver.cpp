/*
 * Turns version text into a SemVer and orders two SemVers by precedence. parse_semver removes the
 * build metadata after the first "+" first, then the pre-release after the first "-" in what
 * remains, and last checks the three core numbers. Dot-splitting and character checks are shared
 * helpers. compare_semver orders by core numbers, then by whether a pre-release exists, then
 * identifier by identifier through compare_identifier, then by identifier count.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace varnholt::shell::updater {
namespace {

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = s.find('.', start);
        // A length of npos takes the rest of the text, and empty pieces are kept: "1..2" gives
        // {"1", "", "2"}, which the callers then refuse.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// Numeric identifiers carry no leading zeros, so the longer digit string is the larger number;
// comparing as text keeps pre-release numbers of any size exact.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    // An all-digit identifier orders below any identifier that has another character: "1" is below
    // "alpha".
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    const std::unexpected<std::string> invalid(fmt::format("invalid version `{}`", text));
    std::string_view rest = text;
    SemVer v;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(plus + 1))) {
            if (!identifier_chars(id)) {
                return invalid;
            }
        }
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    // The search runs only on the text before "+", and later dashes stay in the identifiers:
    // "1.0.0-rc-1+b-2" gives pre {"rc-1"} and build "b-2".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            // Only all-digit identifiers must avoid a leading zero: "01" is refused, while "0" and
            // "0a" are accepted.
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) {
                return invalid;
            }
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) {
        return invalid;
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::string_view n = core[static_cast<std::size_t>(i)];
        if (n.empty() || !all_digits(n) || (n.size() > 1 && n[0] == '0')) {
            return invalid;
        }
        // Values above the uint64 range make from_chars report an error, so the version is
        // refused.
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *parts[i]);
        if (ec != std::errc() || end != n.data() + n.size()) {
            return invalid;
        }
    }
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    if (a.pre.empty() || b.pre.empty()) {
        return a.pre.empty() <=> b.pre.empty(); // a release is above its pre-releases
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    // With an equal shared prefix, the longer list wins: "1.0.0-alpha" is below "1.0.0-alpha.1".
    return a.pre.size() <=> b.pre.size();
}

} // namespace varnholt::shell::updater
