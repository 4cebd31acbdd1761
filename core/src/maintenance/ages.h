#pragma once
// Ages of bucket objects and locks, as the maintenance commands judge them: whole seconds
// between two instants, truncated toward zero.
#include <cstdint>

#include "util/time.h"

namespace varnholt::maintenance {

// now - then in whole seconds, truncated toward zero (300.9 s is 300, -0.5 s is 0). Exact over
// the whole 0001–9999 calendar: no nanosecond count is formed, so nothing saturates.
std::int64_t whole_seconds_between(util::UtcTime now, util::UtcTime then);

} // namespace varnholt::maintenance
