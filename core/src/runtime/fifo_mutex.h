#pragma once
// A mutex that hands itself over in arrival order (the manifest commit mutex): every waiter gets
// its turn, none overtakes another. Satisfies Lockable, so std::lock_guard works.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varnholt::runtime {

class FifoMutex {
  public:
    void lock();
    void unlock();
    bool try_lock(); // succeeds only when nobody holds it or waits for it
    // Callers waiting for their turn, the holder not counted (for tests and diagnostics).
    std::size_t waiting() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_serving = 0;
};

} // namespace varnholt::runtime
