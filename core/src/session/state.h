#pragma once
// The application state: the connection lock (granted in arrival order) over at most one live
// Connection, and the prologue through which every workspace command reaches it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/fifo_mutex.h"
#include "runtime/rwlock.h"
#include "store/lock_cache.h"
#include "store/manifest.h"
#include "store/manifest_lock.h"
#include "store/s3_client.h"
#include "store/sealing.h"
#include "util/time.h"

namespace varnholt::session {

inline constexpr const char* kNotConnectedText =
    "Not connected — please connect to your workspace first";

using UploadCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The live connection to one workspace. Neither copyable nor movable: the workspace key lives in
// exactly one place and is overwritten with zeros when the Connection goes.
class Connection {
  public:
    // Takes the key and overwrites the caller's array with zeros.
    Connection(store::S3Client client, store::WorkspaceKey&& key, std::string display_name,
               std::filesystem::path workspace_dir, std::int64_t default_lock_hours,
               bool default_lock_indefinite, util::Clock clock = util::system_clock());
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const store::S3Client& client() const { return m_client; }
    const std::string& display_name() const { return m_display_name; }
    const std::filesystem::path& workspace_dir() const { return m_workspace_dir; }
    std::int64_t default_lock_hours() const { return m_default_lock_hours; }
    bool default_lock_indefinite() const { return m_default_lock_indefinite; }
    const store::WorkspaceKey& key() const { return m_key; }
    store::ManifestCache& manifest_cache() const { return m_cache; }
    runtime::FifoMutex& commit_mutex() const { return m_commit_mutex; }
    store::LockRecordCache& lock_cache() const { return m_lock_cache; }

    // The view the store's manifest and manifest-lock functions take.
    store::WorkspaceHandle workspace() const;
    // Before the Connection is shared: the key data its key was proved against. Only a
    // Connection that knows it can tell that the bucket lost or replaced its key data (see
    // store::keep_key_data).
    void set_key_data(const store::ProvedKeyData& proved) { m_key_data.emplace(proved); }
    // Before the Connection is shared (tests shorten it).
    void set_transaction_timing(store::TransactionTiming timing) {
        m_transaction_timing = std::move(timing);
    }

    // Only under write access (update_config).
    void set_display_name(std::string name) { m_display_name = std::move(name); }
    void set_workspace_dir(std::filesystem::path dir) { m_workspace_dir = std::move(dir); }
    void set_default_lock_hours(std::int64_t hours) { m_default_lock_hours = hours; }
    void set_default_lock_indefinite(bool on) { m_default_lock_indefinite = on; }

    // Cancel slot. A batch upload puts a fresh flag (false) in before its first step and keeps
    // the returned handle; request_upload_cancel sets the flag of the latest batch, if any.
    UploadCancelFlag new_upload_cancel_flag() const;
    void request_upload_cancel() const;

    // The batch uploads running on this connection, for a page loaded anew while one runs: how
    // many there are, and the payload of the last progress event any of them sent ("" before
    // the first). Each batch tells its start and its end; batch_ended answers how many still run.
    struct BatchBoard {
        std::uint32_t running = 0;
        std::string last_progress;
    };
    void batch_started() const;
    std::uint32_t batch_ended() const;
    void note_batch_progress(std::string payload) const;
    BatchBoard batch_board() const;

    void wipe_key();

  private:
    store::S3Client m_client;
    std::string m_display_name;
    std::filesystem::path m_workspace_dir;
    std::int64_t m_default_lock_hours;
    bool m_default_lock_indefinite;
    store::WorkspaceKey m_key;
    util::Clock m_clock;
    store::TransactionTiming m_transaction_timing;
    std::optional<store::ProvedKeyData> m_key_data;
    mutable store::ManifestCache m_cache;
    mutable runtime::FifoMutex m_commit_mutex;
    mutable store::LockRecordCache m_lock_cache;
    mutable std::mutex m_cancel_mutex;
    mutable UploadCancelFlag m_cancel_flag;
    mutable std::mutex m_board_mutex;
    mutable BatchBoard m_board;
};

// The live connection from everything set-up gathered; the key array is wiped.
std::unique_ptr<Connection> new_connection(store::S3Client client, store::WorkspaceKey&& key,
                                           std::string display_name,
                                           std::filesystem::path workspace_dir,
                                           std::int64_t default_lock_hours,
                                           bool default_lock_indefinite);

// One shared handle to the connection lock; copies share the same lock and Connection.
class AppState {
  public:
    AppState(); // not connected

    runtime::RwLock& lock() const { return m_shared->lock; }
    // The slot behind the lock: read it only with read access, change it only with write access.
    std::unique_ptr<Connection>& slot() const { return m_shared->connection; }

  private:
    struct Shared {
        runtime::RwLock lock;
        std::unique_ptr<Connection> connection;
    };
    std::shared_ptr<Shared> m_shared;
};

// The command prologue: read access for the whole of fn(const Connection&), which returns a
// std::expected<T, E> (E: std::string or store::AppError). Without a Connection it fails with
// kNotConnectedText and fn does not run.
template <typename Fn>
auto with_connection(const AppState& state, Fn&& fn)
    -> std::invoke_result_t<Fn&, const Connection&> {
    using Result = std::invoke_result_t<Fn&, const Connection&>;
    using E = typename Result::error_type;
    runtime::ReadGuard guard(state.lock());
    const std::unique_ptr<Connection>& connection = state.slot();
    if (!connection) {
        if constexpr (std::is_same_v<E, store::AppError>) {
            return std::unexpected(store::AppError::other(kNotConnectedText));
        } else {
            return std::unexpected(E(kNotConnectedText));
        }
    }
    return fn(*connection);
}

// Write access for the whole of fn(std::unique_ptr<Connection>& slot): install, patch or drop.
// Waits for every command holding read access; commands arriving meanwhile queue behind it.
template <typename Fn>
auto with_write_access(const AppState& state, Fn&& fn)
    -> std::invoke_result_t<Fn&, std::unique_ptr<Connection>&> {
    runtime::WriteGuard guard(state.lock());
    return fn(state.slot());
}

// The manifest transaction of a Connection (see store::with_manifest_transaction).
template <typename Fn>
auto with_manifest_transaction(const Connection& connection, Fn&& fn,
                               store::BusyWorkspace busy = store::BusyWorkspace::Refuse) {
    return store::with_manifest_transaction(connection.workspace(), std::forward<Fn>(fn), busy);
}

} // namespace varnholt::session
