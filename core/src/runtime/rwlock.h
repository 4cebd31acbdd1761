#pragma once
// Reader-writer lock that grants access in arrival order: a writer that waits holds back every
// reader arriving after it (glibc's shared_mutex prefers readers and could starve disconnect).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varnholt::runtime {

class RwLock {
  public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();
    // Arrivals not yet admitted (for tests and diagnostics; stale as soon as it returns).
    std::size_t waiting() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_next_ticket = 0; // handed to each arrival
    std::uint64_t m_serving = 0;     // first ticket not yet admitted
    std::uint32_t m_readers = 0;
    bool m_writer = false;
};

// RAII guards (std::shared_lock / std::unique_lock work too).
class ReadGuard {
  public:
    explicit ReadGuard(RwLock& l) : m_l(&l) { m_l->lock_shared(); }
    ~ReadGuard() { m_l->unlock_shared(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    RwLock* m_l;
};
class WriteGuard {
  public:
    explicit WriteGuard(RwLock& l) : m_l(&l) { m_l->lock(); }
    ~WriteGuard() { m_l->unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    RwLock* m_l;
};

} // namespace varnholt::runtime
