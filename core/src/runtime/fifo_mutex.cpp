#include "runtime/fifo_mutex.h"

namespace varnholt::runtime {

// The holder is the ticket being served; unlocking serves the next ticket.

void FifoMutex::lock() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_cv.wait(lock, [&] { return m_serving == ticket; });
}

void FifoMutex::unlock() {
    std::lock_guard lock(m_mutex);
    ++m_serving;
    m_cv.notify_all();
}

bool FifoMutex::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_next_ticket != m_serving) {
        return false; // held, or others are waiting their turn
    }
    ++m_next_ticket;
    return true;
}

std::size_t FifoMutex::waiting() const {
    std::lock_guard lock(m_mutex);
    // The holder has a ticket too.
    return m_next_ticket - m_serving - (m_next_ticket != m_serving ? 1 : 0);
}

} // namespace varnholt::runtime
