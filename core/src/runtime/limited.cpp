#include "runtime/limited.h"

#include <algorithm>
#include <latch>
#include <mutex>

#include "runtime/first_error.h"
#include "runtime/pool.h"

namespace varnholt::runtime {

void for_each_limited_n(std::size_t count, std::size_t limit,
                        const std::function<void(std::size_t index)>& fn) {
    if (count == 0) {
        return;
    }
    const std::size_t runners = std::clamp<std::size_t>(limit, 1, count);
    std::mutex m;
    std::size_t next = 0;
    FirstError error;
    // Each runner takes the next index when it is free, so at most `runners` calls run at once
    // and calls start in index order. After a throw no further call starts.
    const auto run = [&] {
        error.capture([&] {
            for (;;) {
                std::size_t i = 0;
                {
                    std::lock_guard lock(m);
                    if (next == count || error.failed()) {
                        return;
                    }
                    i = next++;
                }
                fn(i);
            }
        });
    };
    // The runners use this frame's locals: whatever throws, this frame waits for all of them.
    std::latch done(static_cast<std::ptrdiff_t>(runners - 1));
    std::size_t spawned = 0;
    error.capture([&] {
        for (; spawned + 1 < runners; ++spawned) {
            TaskPool::shared().spawn([&] {
                run();
                done.count_down();
            });
        }
    });
    done.count_down(static_cast<std::ptrdiff_t>(runners - 1 - spawned));
    run(); // the caller is one of the runners
    done.wait();
    error.rethrow();
}

} // namespace varnholt::runtime
