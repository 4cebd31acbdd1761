#include "runtime/limited.h"

#include <algorithm>
#include <latch>
#include <mutex>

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
    // Each runner takes the next index when it is free, so at most `runners` calls run at once
    // and calls start in index order.
    const auto run = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(m);
                if (next == count) {
                    return;
                }
                i = next++;
            }
            fn(i);
        }
    };
    std::latch done(static_cast<std::ptrdiff_t>(runners - 1));
    for (std::size_t r = 1; r < runners; ++r) {
        TaskPool::shared().spawn([&] {
            run();
            done.count_down();
        });
    }
    run(); // the caller is one of the runners
    done.wait();
}

} // namespace varnholt::runtime
