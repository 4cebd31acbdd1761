#pragma once
// Users of one moto bucket for the file-workflow tests: each a Connection with its own temporary
// home and workspace directory, all sharing one workspace key; files put into the workspace the
// way an upload leaves them (sealed blob plus manifest entry).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "session/state.h"
#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "store/s3_test_util.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
#include "support/temp_dir.h"

namespace varnholt::test {

namespace fs = std::filesystem;

// HOME pointed elsewhere for one test (the folder of config.json follows it).
class ScopedHome {
  public:
    explicit ScopedHome(const fs::path& home) {
        if (const char* old = std::getenv("HOME")) {
            m_saved = old;
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_saved) {
            ::setenv("HOME", m_saved->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::optional<std::string> m_saved;
};

inline store::WorkspaceKey test_key() {
    store::WorkspaceKey key{};
    key.fill(0x42);
    return key;
}

// A user on the bucket: home/.varnholt is the workspace directory, as by default.
struct User {
    TempDir home;
    std::unique_ptr<session::Connection> conn;
    fs::path ws() const { return conn->workspace_dir(); }
};

inline std::unique_ptr<User> make_user(const std::string& bucket, const std::string& name,
                                       const std::string& endpoint = moto_endpoint(),
                                       store::S3Timing timing = patient_timing(),
                                       util::Clock clock = util::system_clock()) {
    auto user = std::make_unique<User>();
    user->conn = std::make_unique<session::Connection>(
        make_client(endpoint, bucket, std::move(timing)), test_key(), name,
        user->home.path() / ".varnholt", 24, false, std::move(clock));
    return user;
}

// Storage timing with one attempt per layer, so fault-proxy rules count requests one to one.
inline store::S3Timing single_attempt_timing() {
    store::S3Timing t = patient_timing();
    t.client_max_attempts = 1;
    t.program_max_attempts = 1;
    return t;
}

// Puts a file into the workspace as an upload would; returns its id.
inline std::string seed_file(const session::Connection& c, const std::string& name,
                             const std::string& content, const std::string& folder = "",
                             std::optional<std::string> id = std::nullopt,
                             std::optional<std::string> checksum = std::nullopt) {
    const std::string file_id = id ? *id : store::sha256_hex(name + folder + content).substr(0, 12);
    auto sealed = store::encrypt_blob(content, c.key());
    EXPECT_TRUE(sealed.has_value());
    EXPECT_TRUE(store::put_object(c.client(), store::blob_object_key(file_id), *sealed, false));
    auto done = session::with_manifest_transaction(
        c, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
            store::FileEntry e;
            e.name = name;
            e.folder = folder;
            e.size = content.size();
            e.checksum_sha256 = checksum ? *checksum : store::sha256_hex(content);
            e.uploaded_by = c.display_name();
            e.uploaded_at = util::system_now();
            e.version = 1;
            m.files[file_id] = e;
            return {};
        });
    EXPECT_TRUE(done.has_value()) << done.error().display();
    return file_id;
}

// The permission bits of what is at the path (not followed), 0 when nothing is.
inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Swaps two files' sealed blobs in the bucket, as anyone with write access to it can.
inline void swap_blobs(const session::Connection& c, const std::string& a, const std::string& b) {
    auto blob_a = store::get_object(c.client(), store::blob_object_key(a), kAnyBody);
    auto blob_b = store::get_object(c.client(), store::blob_object_key(b), kAnyBody);
    ASSERT_TRUE(blob_a && blob_b);
    ASSERT_TRUE(store::put_object(c.client(), store::blob_object_key(a), *blob_b, false));
    ASSERT_TRUE(store::put_object(c.client(), store::blob_object_key(b), *blob_a, false));
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline bool object_exists(const session::Connection& c, const std::string& key) {
    auto r = store::head_object(c.client(), key);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r && *r;
}

inline std::optional<store::LockFile> stored_lock(const session::Connection& c,
                                                  const std::string& id) {
    auto bytes = store::get_object(c.client(), store::lock_object_key(id), kAnyBody);
    if (!bytes) {
        return std::nullopt;
    }
    auto lock = store::read_lock_file(*bytes);
    EXPECT_TRUE(lock.has_value());
    return lock ? std::optional(*lock) : std::nullopt;
}

inline std::vector<store::LockHistoryEntry> stored_history(const session::Connection& c,
                                                           const std::string& id) {
    std::vector<store::LockHistoryEntry> out;
    auto bytes = store::get_object(c.client(), store::history_object_key(id), kAnyBody);
    if (!bytes) {
        return out;
    }
    std::istringstream in(*bytes);
    for (std::string line; std::getline(in, line);) {
        auto e = store::read_history_entry(line);
        EXPECT_TRUE(e.has_value()) << line;
        if (e) {
            out.push_back(*e);
        }
    }
    return out;
}

inline std::string etag_of(const session::Connection& c, const std::string& key) {
    store::S3Request req;
    req.method = store::S3Method::Head;
    req.key = key;
    auto r = c.client().send(req);
    EXPECT_TRUE(r.has_value());
    return r ? r->etag() : std::string();
}

inline store::Manifest manifest_of(const session::Connection& c) {
    auto m = store::fetch_manifest(c.workspace());
    EXPECT_TRUE(m.has_value()) << m.error().display();
    return m ? **m : store::Manifest{};
}

// Every listed file opens from its own blob, and its content has the listed checksum.
inline void expect_every_file_opens(const session::Connection& c) {
    for (const auto& [id, entry] : manifest_of(c).files) {
        auto sealed = store::get_object(c.client(), store::blob_object_key(id), kAnyBody);
        ASSERT_TRUE(sealed.has_value()) << id << ": " << sealed.error().display();
        auto plain = store::decrypt_blob(*sealed, c.key());
        ASSERT_TRUE(plain.has_value()) << id;
        EXPECT_EQ(store::sha256_hex(*plain), entry.checksum_sha256) << entry.name;
    }
}

// What check-ins left under .varnholt/staging/.
inline std::size_t staged_objects(const session::Connection& c) {
    auto listed = store::list_object_keys(c.client(), store::kStagingPrefix);
    EXPECT_TRUE(listed.has_value());
    return listed ? listed->size() : 0;
}

// A fresh manifest lock of another client, as while it commits.
inline void hold_manifest_lock(const session::Connection& c) {
    EXPECT_TRUE(store::put_object(
        c.client(), store::kManifestLockKey,
        store::manifest_lock_body(util::system_now(), "Zed", store::new_lock_token()), false));
}

// The lock objects read through the proxy since its first `from` requests, by key.
inline std::multiset<std::string> lock_reads(const FaultProxy& proxy, std::size_t from = 0) {
    std::multiset<std::string> out;
    const auto seen = proxy.requests();
    for (std::size_t i = from; i < seen.size(); ++i) {
        const auto at = seen[i].target.find("/.varnholt/locks/");
        if (seen[i].method == "GET" && at != std::string::npos) {
            out.insert(seen[i].target.substr(at + 1));
        }
    }
    return out;
}

} // namespace varnholt::test
