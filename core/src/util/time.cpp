/*
 * Converts between UtcTime and RFC 3339 text, and does checked arithmetic on instants. Both
 * directions rest on days_from_civil and civil_from_days, which are whole-day counts in the
 * proleptic Gregorian calendar. Parsing checks the syntax first, then the field ranges, then
 * subtracts the offset. It keeps the result within kMinSeconds..kMaxSeconds, the same bounds that
 * add_seconds and add_nanos keep, while diff_nanos saturates instead of failing.
 */
#include "util/time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace varnholt::util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls last: 2000-02-29 becomes year 1999,
    // day-of-year (153*11+2)/5 + 28 = 365.
    y -= m <= 2;
    // Floor division for negative years: y = -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Rebases the count so that 1970-01-01 gives 0: y 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil: z = 0 gives 1970-01-01, z = -1 gives 1969-12-31.
constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // A month of 1 or 2 belongs to the next calendar year in the March-based count, so it adds one
    // back.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t kMinSeconds = days_from_civil(1, 1, 1) * kSecondsPerDay;
// The last second of 9999-12-31; together with kMinSeconds these are the only instants parse,
// add_seconds and add_nanos will produce.
constexpr std::int64_t kMaxSeconds = days_from_civil(9999, 12, 31) * kSecondsPerDay + 86'399;

bool in_range(std::int64_t seconds) {
    return seconds >= kMinSeconds && seconds <= kMaxSeconds;
}

// Reads exactly n decimal digits at pos.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, unsigned& out) {
    // On failure pos is left unchanged, and out is written only on success.
    if (pos + n > s.size()) {
        return false;
    }
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    out = v;
    return true;
}

// Writes the last `width` decimal digits of v at `at`, zero-padded.
void put_digits(char* at, std::uint64_t v, std::size_t width) {
    // Fills from the right, so v = 7 with width 2 gives "07"; digits beyond the width are dropped.
    for (std::size_t i = width; i > 0; --i) {
        at[i - 1] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::string format_rfc3339(UtcTime t, TimeSuffix suffix) {
    // Floor division: seconds = -1 gives days -1 and rem 86399, which is 1969-12-31T23:59:59.
    std::int64_t days = t.seconds / kSecondsPerDay;
    std::int64_t rem = t.seconds % kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    const Civil c = civil_from_days(days);
    // Digit by digit: a listing writes tens of thousands of these, and reading a format string
    // at run time was most of the work.
    std::string out;
    // The fast path assumes exactly four year digits; other years go through fmt.
    if (c.year >= 0 && c.year <= 9999) {
        out = "0000-00-00T00:00:00";
        put_digits(&out[0], static_cast<std::uint64_t>(c.year), 4);
        put_digits(&out[5], c.month, 2);
        put_digits(&out[8], c.day, 2);
        put_digits(&out[11], static_cast<std::uint64_t>(rem / 3600), 2);
        put_digits(&out[14], static_cast<std::uint64_t>(rem / 60 % 60), 2);
        put_digits(&out[17], static_cast<std::uint64_t>(rem % 60), 2);
    } else {
        out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, rem / 3600,
                          rem / 60 % 60, rem % 60);
    }
    const std::uint32_t n = t.nanos;
    if (n != 0) {
        const auto fraction = [&out](std::uint64_t value, std::size_t width) {
            out += '.';
            out.append(width, '0');
            put_digits(&out[out.size() - width], value, width);
        };
        // Picks the shortest exact width: 500'000'000 gives ".500", 1'500'000 gives ".001500", and
        // 1'500 gives ".000001500".
        if (n % 1'000'000 == 0) {
            fraction(n / 1'000'000, 3);
        } else if (n % 1'000 == 0) {
            fraction(n / 1'000, 6);
        } else {
            fraction(n, 9);
        }
    }
    out += suffix == TimeSuffix::Z ? "Z" : "+00:00";
    return out;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view s) {
    const auto bad = [] { return std::unexpected(std::string("input is not an RFC 3339 time")); };
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(s, pos, 4, year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !read_digits(s, pos, 2, day)) {
        return bad();
    }
    // The date-time separator may be 'T', 't' or a space.
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) {
        return bad();
    }
    ++pos;
    if (!read_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, minute) ||
        !expect(s, pos, ':') || !read_digits(s, pos, 2, second)) {
        return bad();
    }
    std::uint32_t nanos = 0;
    if (expect(s, pos, '.')) {
        // Digits beyond the ninth cannot be represented and are dropped, as other readers do.
        std::size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (digits < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
            }
            ++digits;
            ++pos;
        }
        if (digits == 0) {
            return bad();
        }
        // Scales a short fraction up to nanoseconds: ".5" reads digits 1, nanos 5, then ×10⁸ =
        // 500'000'000.
        for (std::size_t i = digits; i < 9; ++i) {
            nanos *= 10;
        }
    }
    std::int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const bool negative = s[pos] == '-';
        ++pos;
        unsigned oh = 0, om = 0;
        if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om) ||
            oh > 23 || om > 59) {
            return bad();
        }
        // Offset in seconds east of UTC: "+02:00" gives 7200, and 499 subtracts it, so 12:00+02:00
        // becomes 10:00Z.
        offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
        if (negative) {
            offset = -offset;
        }
    } else {
        return bad();
    }
    // Any trailing character rejects the whole text, even after a valid offset.
    if (pos != s.size()) {
        return bad();
    }
    // Range checks come after the syntax checks, so malformed text always reports "not an RFC 3339
    // time" rather than "out of range".
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59) {
        return std::unexpected(std::string("input is out of range"));
    }
    if (second > 59) {
        // A leap second has no place in a count of seconds since the epoch.
        return std::unexpected(std::string("input is out of range"));
    }
    // Year 0000 passes the digit check but lies before the supported range.
    if (year < 1) {
        return std::unexpected(std::string("input is out of range"));
    }
    const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay +
                               static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
    const std::int64_t utc = local - offset;
    // The offset can push a valid local time out of range: 0001-01-01T00:30:00+01:00 falls before
    // kMinSeconds.
    if (!in_range(utc)) {
        return std::unexpected(std::string("input is out of range"));
    }
    return UtcTime{utc, nanos};
}

UtcTime min_time() {
    return {kMinSeconds, 0};
}
UtcTime max_time() {
    return {kMaxSeconds, 999'999'999};
}

std::optional<UtcTime> add_seconds(UtcTime t, std::int64_t seconds) {
    std::int64_t s = 0;
    // Overflow is checked before the range, so a huge `seconds` cannot wrap back into range.
    if (__builtin_add_overflow(t.seconds, seconds, &s) || !in_range(s)) {
        return std::nullopt;
    }
    return UtcTime{s, t.nanos};
}

std::optional<UtcTime> add_nanos(UtcTime t, std::int64_t nanos) {
    std::int64_t whole = nanos / kNanosPerSecond;
    // frac lies in -999'999'999..1'999'999'998, so one carry or borrow normalises it: nanos
    // 900'000'000 plus 200'000'000 gives frac 100'000'000 and whole +1; nanos 0 plus -1 gives
    // 999'999'999 and whole -1.
    std::int64_t frac = nanos % kNanosPerSecond + static_cast<std::int64_t>(t.nanos);
    if (frac < 0) {
        frac += kNanosPerSecond;
        --whole;
    } else if (frac >= kNanosPerSecond) {
        frac -= kNanosPerSecond;
        ++whole;
    }
    // Only the whole seconds go through add_seconds, so the range check applies to them; the
    // fraction is set afterwards.
    auto r = add_seconds(UtcTime{t.seconds, 0}, whole);
    if (!r) {
        return std::nullopt;
    }
    r->nanos = static_cast<std::uint32_t>(frac);
    return r;
}

std::int64_t diff_nanos(UtcTime a, UtcTime b) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Always within ±999'999'999, so it only matters once the seconds are multiplied out.
    const std::int64_t frac =
        static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos);
    std::int64_t secs = 0, scaled = 0, total = 0;
    if (__builtin_sub_overflow(a.seconds, b.seconds, &secs) ||
        __builtin_mul_overflow(secs, kNanosPerSecond, &scaled) ||
        __builtin_add_overflow(scaled, frac, &total)) {
        // Only the sign decides which limit: the fraction cannot outweigh a whole second.
        return (a.seconds > b.seconds) ? kMax : kMin;
    }
    return total;
}

UtcTime system_now() {
    timespec ts{};
    // CLOCK_REALTIME is wall-clock time and can jump when the system clock is set.
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

} // namespace varnholt::util
