#pragma once
// A growable pool of worker threads: one command = one task, and a task that blocks (on I/O, a
// lock or a retry pause) never keeps another task from starting, because an idle worker is
// created whenever none is free. Idle workers above a small floor exit after a while.
#include <cstddef>
#include <functional>
#include <memory>

namespace varnholt::runtime {

class TaskPool {
  public:
    TaskPool();
    ~TaskPool(); // waits for running tasks
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs fn on a worker. fn must not throw (callers wrap bodies); a throw terminates.
    void spawn(std::function<void()> fn);
    // Number of tasks that have not finished yet.
    std::size_t pending() const;

    // The process-wide pool used by the router and the helpers below.
    static TaskPool& shared();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs a and b side by side (b on the calling thread, a on a pool worker) and waits for both;
// then rethrows the first exception either of them threw.
void join(const std::function<void()>& a, const std::function<void()>& b);

} // namespace varnholt::runtime
