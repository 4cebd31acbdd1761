#include "runtime/limited.h"
#include "runtime/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/peak_memory.h"

namespace varnholt::runtime {
namespace {

TEST(TaskPool, HundredBlockedTasksAllRunAtOnce) {
    // Each task waits until all 100 are running: a pool that does not grow would hang here.
    std::latch all_running(100);
    std::atomic<int> finished{0};
    {
        TaskPool pool;
        for (int i = 0; i < 100; ++i) {
            pool.spawn([&] {
                all_running.arrive_and_wait();
                ++finished;
            });
        }
    } // the destructor waits for them
    EXPECT_EQ(finished.load(), 100);
}

TEST(TaskPool, PendingCountsUnfinishedTasksAndWorkersAreReused) {
    TaskPool pool;
    std::latch release(1);
    std::latch started(3);
    for (int i = 0; i < 3; ++i) {
        pool.spawn([&] {
            started.count_down();
            release.wait();
        });
    }
    started.wait();
    EXPECT_EQ(pool.pending(), 3u);
    release.count_down();
    while (pool.pending() != 0) {
        std::this_thread::yield();
    }
    // Many short tasks after that, one after another.
    std::atomic<int> n{0};
    for (int i = 0; i < 1000; ++i) {
        pool.spawn([&] { ++n; });
    }
    while (pool.pending() != 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(n.load(), 1000);
}

TEST(TaskPool, MemoryTheTasksFreedGoesBackOnceThePoolIsIdle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory itself";
#endif
    const std::uint64_t before = test::proc_status_bytes("VmRSS");
    TaskPool pool;
    std::unique_ptr<char[]> pin;
    pool.spawn([&] {
        // Small blocks stay in the worker's arena when freed; the pin, allocated after them,
        // keeps the arena from shrinking by itself from its top.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 400'000; ++i) {
            blocks.emplace_back(new char[256]);
            std::memset(blocks.back().get(), 1, 256);
        }
        pin.reset(new char[256]);
    });
    while (pool.pending() != 0) {
        std::this_thread::yield();
    }
    std::uint64_t after = test::proc_status_bytes("VmRSS");
    for (int i = 0; i < 100 && after > before + (32 << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = test::proc_status_bytes("VmRSS");
    }
    EXPECT_LT(after, before + (32 << 20)) << "about 100 MiB were allocated and freed";
}

// The pool's workers trim the allocator when they run out of work and leave when the pool closes;
// under a replacement allocator (as in the sanitizer build) glibc's was never set up, and trims
// from several threads at the start of a process crashed it or made a leaving worker abort. Only
// the first trims of a process can show it, so each round is a process of its own.
TEST(TaskPool, WorkersTrimmingAndLeavingAtOnceInAFreshProcess) {
    if (std::getenv("VARNHOLT_POOL_CHILD") != nullptr) {
        // Six pools run out of work at the same moment, so six workers trim at once; closing the
        // pools then makes those workers leave.
        constexpr int kPools = 6;
        std::vector<std::unique_ptr<TaskPool>> pools;
        std::latch go(kPools + 1);
        for (int i = 0; i < kPools; ++i) {
            pools.push_back(std::make_unique<TaskPool>());
            pools.back()->spawn([&] { go.arrive_and_wait(); });
        }
        go.arrive_and_wait();
        pools.clear();
        return;
    }
    for (int child = 0; child < 60; ++child) {
        const std::string cmd =
            "VARNHOLT_POOL_CHILD=1 /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=TaskPool.WorkersTrimmingAndLeavingAtOnceInAFreshProcess "
            ">/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << child << " ended with status " << status;
    }
}

TEST(Join, RunsBothSideBySide) {
    // Each side waits for the other, so they must overlap.
    std::latch both(2);
    int a = 0, b = 0;
    join(
        [&] {
            both.arrive_and_wait();
            a = 1;
        },
        [&] {
            both.arrive_and_wait();
            b = 2;
        });
    EXPECT_EQ(a + b, 3);
}

TEST(ForEachLimited, NeverExceedsLimitAndReachesIt) {
    for (std::size_t limit : {1u, 3u, 8u, 32u}) {
        const std::size_t count = 100;
        std::atomic<std::size_t> in_flight{0}, max_seen{0};
        std::vector<std::atomic<int>> calls(count);
        for_each_limited_n(count, limit, [&](std::size_t i) {
            const std::size_t now = ++in_flight;
            std::size_t prev = max_seen.load();
            while (prev < now && !max_seen.compare_exchange_weak(prev, now)) {
            }
            // The first `limit` calls wait for each other: only a fan-out of exactly `limit`
            // gets past this point.
            if (i < limit) {
                while (max_seen.load() < limit) {
                    std::this_thread::yield();
                }
            }
            ++calls[i];
            --in_flight;
        });
        EXPECT_EQ(max_seen.load(), limit);
        EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](auto& c) { return c == 1; }));
    }
}

TEST(ForEachLimited, StartsInOrderAndHandlesEdges) {
    std::vector<std::size_t> order;
    for_each_limited_n(20, 1, [&](std::size_t i) { order.push_back(i); });
    std::vector<std::size_t> expected(20);
    for (std::size_t i = 0; i < 20; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);

    int runs = 0;
    for_each_limited_n(0, 8, [&](std::size_t) { ++runs; });
    for_each_limited_n(2, 0, [&](std::size_t) { ++runs; }); // a limit of 0 still makes progress
    EXPECT_EQ(runs, 2);

    // Nested fan-outs, as a batch inside a command, do not starve each other.
    std::atomic<int> inner{0};
    const std::vector<int> outer{1, 2, 3, 4, 5, 6, 7, 8};
    for_each_limited(outer, 8, [&](int, std::size_t) {
        for_each_limited_n(8, 4, [&](std::size_t) { ++inner; });
    });
    EXPECT_EQ(inner.load(), 64);
}

// A throw on either side reaches the caller only after every run has finished, since the runs use
// the caller's locals.
TEST(Join, ThrowOnEitherSideWaitsForTheOtherThenReachesTheCaller) {
    for (const bool worker_throws : {true, false}) {
        std::atomic<bool> other_done{false};
        const auto slow = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            other_done = true;
        };
        const auto fail = [] { throw std::runtime_error("side failed"); };
        try {
            if (worker_throws) {
                join(fail, slow);
            } else {
                join(slow, fail);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "side failed");
            EXPECT_TRUE(other_done.load()) << "worker_throws=" << worker_throws;
        }
    }
}

TEST(ForEachLimited, ThrowOnEitherSideWaitsForRunningCallsThenStopsAndRethrows) {
    for (const bool caller_throws : {true, false}) {
        const auto caller = std::this_thread::get_id();
        std::atomic<int> in_flight{0}, started{0};
        std::atomic<bool> thrown{false};
        try {
            for_each_limited_n(100, 4, [&](std::size_t) {
                ++started;
                ++in_flight;
                const bool on_caller = std::this_thread::get_id() == caller;
                if (on_caller == caller_throws && !thrown.exchange(true)) {
                    // Throw while the other runners are still in their calls.
                    while (in_flight.load() < 2) {
                        std::this_thread::yield();
                    }
                    --in_flight;
                    throw std::runtime_error(on_caller ? "caller" : "worker");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                --in_flight;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), caller_throws ? "caller" : "worker");
            EXPECT_EQ(in_flight.load(), 0);
            EXPECT_LT(started.load(), 100);
        }
    }
}

} // namespace
} // namespace varnholt::runtime
