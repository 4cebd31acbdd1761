#pragma once
// The test process's own memory, read from /proc: what a hostile answer made it hold at most.
//
//     PeakMemory peak;                 // the peak starts again from here
//     ... the operation ...
//     EXPECT_LT(peak.growth(), 64 << 20);
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace varnholt::test {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when it cannot be read.
inline std::uint64_t proc_status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream rest(line.substr(field.size() + 1));
            std::uint64_t kib = 0;
            rest >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

class PeakMemory {
  public:
    // Resets the peak to the current size where the kernel allows it (clear_refs 5); else the
    // peak so far is the baseline.
    PeakMemory() {
        const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
        m_base = reset ? proc_status_bytes("VmRSS") : proc_status_bytes("VmHWM");
    }
    // How far the peak rose above the baseline.
    std::uint64_t growth() const {
        const std::uint64_t peak = proc_status_bytes("VmHWM");
        return peak > m_base ? peak - m_base : 0;
    }

  private:
    std::uint64_t m_base = 0;
};

} // namespace varnholt::test
