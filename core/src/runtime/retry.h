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

// A bounded wait for something that is busy for a while: the attempt is made again after doubling
// pauses (first_pause, then twice that, never above max_pause) until the pauses and the time the
// attempts took would pass budget together. So the wait ends within budget plus one attempt,
// however long each attempt spends in retries of its own.
struct BoundedWait {
    std::chrono::milliseconds budget{20'000};
    std::chrono::milliseconds first_pause{250};
    std::chrono::milliseconds max_pause{2'000};
    PauseFn sleep; // empty: the pause function the caller falls back to
};

// attempt() until busy(result) is false or the wait is spent; the last result. `queued`, when
// given, is set by each attempt to the time it spent waiting its turn behind work of this process
// (a connection's own earlier commits), which is not counted: that is no hold of the store's or of
// another member's on what is waited for.
template <typename Attempt, typename Busy>
auto retry_while_busy(const BoundedWait& wait, const PauseFn& fallback_sleep, Attempt&& attempt,
                      Busy&& busy, const std::chrono::steady_clock::duration* queued = nullptr)
    -> decltype(attempt()) {
    const Backoff backoff{wait.first_pause, wait.max_pause};
    const PauseFn& sleep = wait.sleep ? wait.sleep : fallback_sleep;
    // Pauses are counted as asked for (a test's pause function may take none of it), attempts
    // as they took on the monotonic clock.
    std::chrono::steady_clock::duration spent{0};
    for (std::uint32_t failed = 1;; ++failed) {
        const auto started = std::chrono::steady_clock::now();
        auto result = attempt();
        spent += std::chrono::steady_clock::now() - started;
        if (queued != nullptr) {
            spent -= *queued;
        }
        const std::chrono::milliseconds pause = backoff.after(failed);
        if (!busy(result) || spent + pause > wait.budget) {
            return result;
        }
        pause_for(sleep, pause);
        spent += pause;
    }
}

} // namespace varnholt::runtime
