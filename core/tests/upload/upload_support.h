#pragma once
// Shared pieces of the upload tests: a connection on a moto bucket (directly or through the fault
// proxy), a scratch directory, and a sink that records every event.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/services.h"
#include "session/state.h"
#include "store/names.h"
#include "store/s3_test_util.h"
#include "support/moto.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace varnholt::test {

inline store::WorkspaceKey test_key() {
    store::WorkspaceKey key{};
    key.fill(0x5a);
    return key;
}

inline std::unique_ptr<session::Connection> connect_to(const std::string& endpoint,
                                                       const std::string& bucket,
                                                       const std::string& user = "Ann",
                                                       store::S3Timing timing = patient_timing()) {
    store::WorkspaceKey key = test_key();
    return std::make_unique<session::Connection>(make_client(endpoint, bucket, std::move(timing)),
                                                 std::move(key), user, "/nonexistent-workspace", 2,
                                                 false);
}

// Room for moto to take in a 100 MB body on a busy machine.
inline store::S3Timing large_body_timing() {
    store::S3Timing t = fast_timing();
    t.operation_timeout = std::chrono::milliseconds(120'000);
    t.attempt_timeout = std::chrono::milliseconds(60'000);
    t.stall_timeout = std::chrono::milliseconds(60'000);
    return t;
}

// The id a fresh workspace gives this content.
inline std::string first_id(const std::string& content) {
    store::Manifest empty;
    return *store::mint_file_id(test_key(), content, store::sha256_hex(content), empty.files);
}

// A temporary directory with helpers that fill it.
class ScratchDir : public TempDir {
  public:
    // Writes `content` at the relative path (parents created) and returns the full path.
    std::string write(const std::string& rel, const std::string& content) const {
        const std::filesystem::path p = path() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(path() / rel);
        return (path() / rel).string();
    }
};

struct Event {
    std::string name;
    std::string payload;
    util::Json json() const { return util::Json::parse(payload); }
};

class RecordingSink final : public session::EventSink {
  public:
    void emit(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({name, payload});
        if (on_event) {
            on_event(m_events.back());
        }
    }
    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<util::Json> named(const std::string& name) const {
        std::vector<util::Json> out;
        for (const Event& e : events()) {
            if (e.name == name) {
                out.push_back(e.json());
            }
        }
        return out;
    }
    // Called with each event as it arrives (under the sink's lock).
    std::function<void(const Event&)> on_event;

  private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// The manifest as the bucket holds it now.
inline store::Manifest stored_manifest(const session::Connection& c) {
    auto m = store::fetch_manifest(c.workspace());
    EXPECT_TRUE(m.has_value()) << m.error().display();
    return m ? **m : store::Manifest{};
}

// Adds entries behind the uploader's back (another client's commit).
inline void add_entry(const session::Connection& c, const std::string& id, store::FileEntry entry) {
    auto r = session::with_manifest_transaction(
        c, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
            m.files[id] = entry;
            return {};
        });
    ASSERT_TRUE(r.has_value()) << r.error().display();
}

inline store::FileEntry entry_for(const std::string& name, const std::string& content,
                                  const std::string& folder = "") {
    store::FileEntry e;
    e.name = name;
    e.folder = folder;
    e.size = content.size();
    e.checksum_sha256 = store::sha256_hex(content);
    e.uploaded_by = "Bob";
    e.uploaded_at = util::system_now();
    return e;
}

} // namespace varnholt::test
