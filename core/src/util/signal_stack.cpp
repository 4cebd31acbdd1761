#include "util/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace varnholt::util {

namespace {

// Room for the crash handler's backtrace and its buffered writes.
constexpr std::size_t kStackBytes = 64 * 1024;

struct AltStack {
    void* memory = nullptr;

    ~AltStack() {
        if (memory == nullptr) {
            return;
        }
        // Unregistered before it is unmapped, so no signal can land on freed memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0) {
            munmap(memory, kStackBytes);
        }
    }
};

} // namespace

void ensure_alt_signal_stack() noexcept {
    static thread_local AltStack stack;
    if (stack.memory != nullptr) {
        return;
    }
    void* memory =
        mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, kStackBytes);
        return;
    }
    stack.memory = memory;
}

} // namespace varnholt::util
