#pragma once
// Shared bits of the storage client tests: fast timing, clients, captured diagnostic lines.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "store/s3_client.h"
#include "support/moto.h"
#include "util/diag.h"

namespace varnholt::test {

// A read limit for tests that read back what they wrote, whatever its size.
inline constexpr std::uint64_t kAnyBody = std::uint64_t{1} << 33;

// Pauses are recorded, not slept, and the time-outs are short enough for a test.
struct RecordedPauses {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::chrono::milliseconds> taken() {
        std::lock_guard lock(mutex);
        return pauses;
    }
};

inline store::S3Timing fast_timing(RecordedPauses* record = nullptr) {
    store::S3Timing t;
    t.operation_timeout = std::chrono::milliseconds(3000);
    t.attempt_timeout = std::chrono::milliseconds(1500);
    t.stall_timeout = std::chrono::milliseconds(1500);
    t.sleep = [record](std::chrono::milliseconds d) {
        if (record != nullptr) {
            std::lock_guard lock(record->mutex);
            record->pauses.push_back(d);
        }
    };
    return t;
}

// The same pauses with limits that a moto on a busy machine stays well inside: for requests that
// should succeed, or whose count or pauses a test checks, rather than ones meant to time out.
inline store::S3Timing patient_timing(RecordedPauses* record = nullptr) {
    store::S3Timing t = fast_timing(record);
    t.operation_timeout = std::chrono::milliseconds(60'000);
    t.attempt_timeout = std::chrono::milliseconds(20'000);
    t.stall_timeout = std::chrono::milliseconds(20'000);
    return t;
}

inline store::S3Client make_client(const std::string& endpoint, const std::string& bucket,
                                   store::S3Timing timing = patient_timing()) {
    return store::S3Client(store::S3Settings{endpoint, bucket, kTestAccessKey, kTestSecretKey,
                                             kTestRegion, std::move(timing)});
}

// Collects diagnostic lines while alive.
class DiagCapture {
  public:
    DiagCapture() {
        util::set_diag_sink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~DiagCapture() { util::set_diag_sink({}); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace varnholt::test
