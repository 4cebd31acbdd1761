/*
 * Drives RwLock and FifoMutex from several threads and checks the order in which they admit
 * threads and that they exclude each other. The ordering tests rely on waiting() counting threads
 * blocked in the lock: each new thread starts only after the previous one is seen queued, so
 * arrival order is fixed. The contention tests count who is inside with atomics and set a flag on
 * any overlap. A plain long counter is also checked, which only comes out exact if writes never
 * overlapped.
 */
#include "runtime/fifo_mutex.h"
#include "runtime/rwlock.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnholt::runtime {
namespace {

// Waits (without any time limit) until `cond` holds; the test's own timeout catches a hang.
template <typename F> void until(F cond) {
    while (!cond()) {
        std::this_thread::yield();
    }
}

TEST(RwLock, WaitingWriterHoldsBackLaterReaders) {
    RwLock l;
    std::mutex m;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard lock(m);
        order.emplace_back(what);
    };

    l.lock_shared(); // an early reader holds the lock
    std::thread writer([&] {
        WriteGuard g(l);
        note("writer");
    });
    // Once the writer is seen queued, the late reader is started, so the writer is certain to have
    // arrived first.
    until([&] { return l.waiting() == 1; });
    std::thread late_reader([&] {
        ReadGuard g(l);
        note("late reader");
    });
    // With two waiters both threads are blocked, and neither has noted anything, since the early
    // reader still holds shared access.
    until([&] { return l.waiting() == 2; });
    // Shared access is there for the taking, yet the late reader must queue behind the writer.
    EXPECT_TRUE(order.empty());
    // Releasing the only shared holder must hand the lock to the queued writer; the late reader
    // enters only after the writer's guard ends.
    l.unlock_shared();
    writer.join();
    late_reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

TEST(RwLock, ReadersShareAndWritersExclude) {
    RwLock l;
    // Readers in a row are admitted together: both must be inside at once to finish.
    std::atomic<int> inside{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            ReadGuard g(l);
            ++inside;
            // Each reader spins inside its guard until the other has entered, so a lock that
            // admitted one reader at a time would never let the first out and the test would hang.
            until([&] { return inside.load() == 2; });
        });
    }
    for (auto& t : readers) {
        t.join();
    }

    std::atomic<int> active_readers{0}, active_writers{0};
    std::atomic<bool> broken{false};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // (i + t) % 4 == 0 picks every fourth iteration, so each thread writes 125 times
                // out of 500; 8 threads give the 1000 checked at the end.
                if ((i + t) % 4 == 0) {
                    WriteGuard g(l);
                    if (++active_writers != 1 || active_readers != 0) {
                        broken = true;
                    }
                    ++counter;
                    --active_writers;
                } else {
                    ReadGuard g(l);
                    ++active_readers;
                    if (active_writers != 0) {
                        broken = true;
                    }
                    --active_readers;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(broken);
    EXPECT_EQ(counter, 8 * 125);
}

TEST(FifoMutex, GrantsInArrivalOrder) {
    FifoMutex mu;
    mu.lock();
    EXPECT_FALSE(mu.try_lock());
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard g(mu);
            order.push_back(i); // guarded by mu itself
        });
        // waiting() reaching i + 1 proves thread i has queued before thread i + 1 is created, so
        // the arrival order is 0 through 15.
        until([&] { return mu.waiting() == static_cast<std::size_t>(i + 1); });
    }
    EXPECT_FALSE(mu.try_lock()); // waiters come first
    // This single unlock hands mu to thread 0; each lock_guard release then passes it to the next
    // waiter in queue order.
    mu.unlock();
    for (auto& t : threads) {
        t.join();
    }
    std::vector<int> expected(16);
    for (int i = 0; i < 16; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
    // With every waiter gone the mutex is free again, and the unlock leaves it released before it
    // is destroyed.
    EXPECT_TRUE(mu.try_lock());
    mu.unlock();
}

TEST(FifoMutex, ExcludesUnderContention) {
    FifoMutex mu;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::lock_guard g(mu);
                // inside above 1 means two threads held mu at once; 8 threads × 500 iterations
                // give the 4000 increments of the unsynchronised counter.
                if (++inside != 1) {
                    broken = true;
                }
                ++counter;
                --inside;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(broken);
    EXPECT_EQ(counter, 4000);
}

} // namespace
} // namespace varnholt::runtime
