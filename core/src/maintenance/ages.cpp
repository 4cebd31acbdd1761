#include "maintenance/ages.h"

namespace varnholt::maintenance {

std::int64_t whole_seconds_between(util::UtcTime now, util::UtcTime then) {
    const std::int64_t seconds = now.seconds - then.seconds;
    const std::int64_t nanos =
        static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(then.nanos);
    // The fraction only matters when it points the other way from the whole seconds.
    if (seconds > 0 && nanos < 0) {
        return seconds - 1;
    }
    if (seconds < 0 && nanos > 0) {
        return seconds + 1;
    }
    return seconds;
}

} // namespace varnholt::maintenance
