#include "runtime/rwlock.h"

namespace varnholt::runtime {

// Arrivals take tickets; only the holder of the ticket being served may be admitted, so nobody
// passes anyone who arrived earlier. Readers admitted one after another share the lock.

void RwLock::lock_shared() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_cv.wait(lock, [&] { return m_serving == ticket && !m_writer; });
    ++m_readers;
    ++m_serving;
    m_cv.notify_all();
}

void RwLock::unlock_shared() {
    std::lock_guard lock(m_mutex);
    if (--m_readers == 0) {
        m_cv.notify_all();
    }
}

void RwLock::lock() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_cv.wait(lock, [&] { return m_serving == ticket && !m_writer && m_readers == 0; });
    m_writer = true;
    ++m_serving;
}

std::size_t RwLock::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_next_ticket - m_serving;
}

void RwLock::unlock() {
    std::lock_guard lock(m_mutex);
    m_writer = false;
    m_cv.notify_all();
}

} // namespace varnholt::runtime
