#pragma once
// Keeps the first exception thrown by any of several side-by-side runs, so the caller can wait for
// all of them before the error unwinds the frame their state lives in, then rethrow it.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace varnholt::runtime {

class FirstError {
  public:
    // Runs fn; an exception it throws is kept if it is the first one, never passed on.
    template <typename F> void capture(F&& fn) noexcept {
        try {
            std::forward<F>(fn)();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    // Keeps e if nothing was kept before.
    void keep(std::exception_ptr e) noexcept {
        std::lock_guard lock(m_mutex);
        if (!m_first) {
            m_first = std::move(e);
            m_failed.store(true, std::memory_order_release);
        }
    }
    bool failed() const noexcept { return m_failed.load(std::memory_order_acquire); }
    // Rethrows the kept exception, if there is one.
    void rethrow() const {
        std::lock_guard lock(m_mutex);
        if (m_first) {
            std::rethrow_exception(m_first);
        }
    }

  private:
    mutable std::mutex m_mutex;
    std::exception_ptr m_first;
    std::atomic<bool> m_failed{false};
};

} // namespace varnholt::runtime
