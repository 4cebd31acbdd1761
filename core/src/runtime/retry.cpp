#include "runtime/retry.h"

#include <algorithm>
#include <thread>

namespace varnholt::runtime {

void pause_for(const PauseFn& sleep, std::chrono::milliseconds d) {
    if (sleep) {
        sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

std::chrono::milliseconds Backoff::after(std::uint32_t failed_attempt) const {
    // Doubling stops well before the product could overflow; the cap bounds it anyway.
    const auto shift = std::min<std::uint32_t>(failed_attempt == 0 ? 0 : failed_attempt - 1, 30);
    const std::int64_t base = first.count();
    if (base > cap.count() >> shift) {
        return cap;
    }
    return std::chrono::milliseconds(std::min<std::int64_t>(base << shift, cap.count()));
}

} // namespace varnholt::runtime
