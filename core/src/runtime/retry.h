#pragma once
// Retry pauses: doubling back-off, and one place that takes a pause, so tests can record pauses
// instead of sleeping. Pauses block the calling worker thread.
#include <chrono>
#include <cstdint>
#include <functional>

namespace varnholt::runtime {

using PauseFn = std::function<void(std::chrono::milliseconds)>;

// Hands d to `sleep` when it is set, else sleeps this thread for d.
void pause_for(const PauseFn& sleep, std::chrono::milliseconds d);

// Doubling pauses: `first` after the first failed attempt, twice that after the second, and so
// on, never above `cap`.
struct Backoff {
    std::chrono::milliseconds first;
    std::chrono::milliseconds cap = std::chrono::milliseconds::max();

    std::chrono::milliseconds after(std::uint32_t failed_attempt) const;
};

} // namespace varnholt::runtime
