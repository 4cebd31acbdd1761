#pragma once
// UTC instants as whole seconds since 1970-01-01 plus nanoseconds, so every year 0001–9999 of
// RFC 3339 text survives a round trip (a 64-bit nanosecond count would not).
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt::util {

struct UtcTime {
    std::int64_t seconds = 0; // since the Unix epoch, may be negative
    std::uint32_t nanos = 0;  // 0..999'999'999
    auto operator<=>(const UtcTime&) const = default;
};

// Renderings: stored records end in "Z", the manifest lock and the listing in "+00:00".
// The fraction appears only when not zero, as 3, 6 or 9 digits (the shortest that is exact).
enum class TimeSuffix { Z, PlusZero };
std::string format_rfc3339(UtcTime t, TimeSuffix suffix = TimeSuffix::Z);

// Reads RFC 3339 with any offset ("Z", "z", "+hh:mm", "-hh:mm") and converts to UTC; 1–9 fraction
// digits. Fails with a short reason when the text is not a valid time or lies outside 0001–9999.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// Earliest and latest instants that format_rfc3339 can render.
UtcTime min_time(); // 0001-01-01T00:00:00Z
UtcTime max_time(); // 9999-12-31T23:59:59.999999999Z

// Checked arithmetic: nullopt when the result would leave the 0001–9999 range.
std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t seconds);
std::optional<UtcTime> add_nanos(UtcTime t, std::int64_t nanos);
// a - b in nanoseconds, saturating at the int64 limits.
std::int64_t diff_nanos(UtcTime a, UtcTime b);

UtcTime system_now();

// Injectable clock: production code takes one of these, tests pass a fixed or stepping clock.
using Clock = std::function<UtcTime()>;
inline Clock system_clock() {
    return [] { return system_now(); };
}

} // namespace varnholt::util
