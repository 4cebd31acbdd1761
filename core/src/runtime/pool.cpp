#include "runtime/pool.h"

#include <dlfcn.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/first_error.h"
#include "util/diag.h"
#include "util/signal_stack.h"

namespace varnholt::runtime {
namespace {

// Workers kept alive while idle, and how long a worker above that floor waits for work.
constexpr std::size_t kIdleFloor = 2;
constexpr auto kIdleTimeout = std::chrono::seconds(10);

// Shared with every worker, so a worker that is just leaving never touches freed memory.
struct PoolState {
    std::mutex mutex;
    std::condition_variable work_cv; // a task was queued, or the pool is closing
    std::condition_variable done_cv; // a task finished, or a worker left
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;    // workers waiting for a task
    std::size_t workers = 0; // live workers
    std::size_t pending = 0; // queued + running
    bool closing = false;
};

// Hands the pages of freed memory back to the system. Every worker thread allocates from a malloc
// arena of its own, which keeps what a command freed: after listings of 10,000 files an idle
// window held some 60 MiB that nothing used. Done once the pool has no work left, so it costs
// nothing while commands run.
//
// Only where glibc's allocator is the process's malloc. Under a replacement (the sanitizers', or a
// preloaded one) glibc's allocator was never set up, and malloc_trim then sets it up on the
// calling thread without any lock: two workers trimming at once corrupt it (a crash in the trim),
// and a worker so set up leaves the main arena's count of its threads one short when it exits
// (glibc aborts in __malloc_arena_thread_freeres). glibc sets itself up on the first malloc, which
// the process makes before it starts any thread, so with glibc's malloc in use the trim is safe.
bool glibc_allocator_in_use() {
#ifdef __GLIBC__
    static const bool in_use =
        dlsym(RTLD_DEFAULT, "malloc") != nullptr &&
        dlsym(RTLD_DEFAULT, "malloc") == dlsym(RTLD_DEFAULT, "__libc_malloc");
    return in_use;
#else
    return false;
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
    if (glibc_allocator_in_use()) {
        malloc_trim(0);
    }
#endif
}

void worker_loop(const std::shared_ptr<PoolState>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->queue.empty()) {
            if (s->closing) {
                break;
            }
            ++s->idle;
            const bool woke = s->work_cv.wait_for(lock, kIdleTimeout,
                                                  [&] { return !s->queue.empty() || s->closing; });
            --s->idle;
            if (!woke && s->workers > kIdleFloor) {
                break;
            }
            continue;
        }
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        task();
        task = nullptr; // captured state goes before the task counts as finished
        lock.lock();
        --s->pending;
        s->done_cv.notify_all();
        if (s->pending == 0) {
            lock.unlock();
            release_free_memory();
            lock.lock();
        }
    }
    --s->workers;
    s->done_cv.notify_all();
}

} // namespace

struct TaskPool::Impl {
    std::shared_ptr<PoolState> state = std::make_shared<PoolState>();
};

TaskPool::TaskPool() : m_impl(std::make_unique<Impl>()) {}

TaskPool::~TaskPool() {
    auto& s = m_impl->state;
    std::unique_lock lock(s->mutex);
    s->done_cv.wait(lock, [&] { return s->pending == 0; });
    s->closing = true;
    s->work_cv.notify_all();
    s->done_cv.wait(lock, [&] { return s->workers == 0; });
}

void TaskPool::spawn(std::function<void()> fn) {
    auto& s = m_impl->state;
    std::unique_lock lock(s->mutex);
    s->queue.push_back(std::move(fn));
    ++s->pending;
    // Every queued task needs a waiting worker of its own; otherwise start one, so a task never
    // waits behind another that blocks.
    if (s->idle >= s->queue.size()) {
        s->work_cv.notify_one();
        return;
    }
    try {
        std::thread([st = s] {
            util::ensure_alt_signal_stack();
            worker_loop(st);
        }).detach();
        ++s->workers;
    } catch (const std::system_error& e) {
        if (s->workers == 0) {
            // Nobody could ever run it: run it here rather than lose it.
            auto task = std::move(s->queue.back());
            s->queue.pop_back();
            lock.unlock();
            util::diagf("task pool: cannot start a worker ({}); running the task inline", e.what());
            task();
            lock.lock();
            --s->pending;
            s->done_cv.notify_all();
            return;
        }
        // A busy worker takes it once its current task is done.
        util::diagf("task pool: cannot start a worker ({}); the task waits", e.what());
    }
}

std::size_t TaskPool::pending() const {
    std::lock_guard lock(m_impl->state->mutex);
    return m_impl->state->pending;
}

TaskPool& TaskPool::shared() {
    // Never destroyed: tasks may still run while the process exits.
    static TaskPool* pool = new TaskPool();
    return *pool;
}

void join(const std::function<void()>& a, const std::function<void()>& b) {
    FirstError error;
    std::latch done(1);
    TaskPool::shared().spawn([&] {
        error.capture(a);
        done.count_down();
    });
    // a uses this frame: wait for it even when b throws.
    error.capture(b);
    done.wait();
    error.rethrow();
}

} // namespace varnholt::runtime
