/*
 * Implements the Connection's key handling, its cancel slot and its batch board. The slot and the
 * board each have their own mutex, so commands on several threads that share a const Connection
 * can update them. The key is copied in and the caller's array is zeroed at construction, and the
 * key is wiped again by wipe_key or the destructor. AppState only allocates the shared lock and
 * the empty slot that all its copies point to.
 */
#include "session/state.h"

#include "util/secret.h"

namespace varnholt::session {

Connection::Connection(store::S3Client client, store::WorkspaceKey&& key, std::string display_name,
                       std::filesystem::path workspace_dir, std::int64_t default_lock_hours,
                       bool default_lock_indefinite, util::Clock clock)
    : m_client(std::move(client)), m_display_name(std::move(display_name)),
      m_workspace_dir(std::move(workspace_dir)), m_default_lock_hours(default_lock_hours),
      m_default_lock_indefinite(default_lock_indefinite), m_key(key), m_clock(std::move(clock)) {
    // The member copy is made first in the initializer list, and only then is the caller's array
    // zeroed, so exactly one copy of the key remains.
    util::wipe(key.data(), key.size());
}

Connection::~Connection() {
    wipe_key();
}

void Connection::wipe_key() {
    util::wipe(m_key.data(), m_key.size());
}

store::WorkspaceHandle Connection::workspace() const {
    // The key-data pointer is null unless set_key_data was called before the Connection was
    // shared.
    return store::WorkspaceHandle{m_client,
                                  m_key,
                                  m_cache,
                                  m_commit_mutex,
                                  m_display_name,
                                  m_clock,
                                  m_transaction_timing,
                                  m_key_data ? &*m_key_data : nullptr};
}

UploadCancelFlag Connection::new_upload_cancel_flag() const {
    // Each batch gets its own flag. Replacing the slot means a later cancel reaches only the
    // newest batch, while an older batch keeps its own handle, which can no longer be set.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_cancel_mutex);
    m_cancel_flag = flag;
    return flag;
}

void Connection::request_upload_cancel() const {
    std::lock_guard lock(m_cancel_mutex);
    if (m_cancel_flag) {
        m_cancel_flag->store(true);
    }
}

void Connection::batch_started() const {
    std::lock_guard lock(m_board_mutex);
    ++m_board.running;
}

std::uint32_t Connection::batch_ended() const {
    std::lock_guard lock(m_board_mutex);
    // Stopping at zero keeps an extra batch_ended from wrapping the unsigned count.
    if (m_board.running > 0) {
        --m_board.running;
    }
    // With two batches running, the first end leaves 1 and keeps the progress text; the second
    // leaves 0 and clears it, so a newly loaded page sees no old progress.
    if (m_board.running == 0) {
        m_board.last_progress.clear();
    }
    return m_board.running;
}

void Connection::note_batch_progress(std::string payload) const {
    std::lock_guard lock(m_board_mutex);
    m_board.last_progress = std::move(payload);
}

Connection::BatchBoard Connection::batch_board() const {
    std::lock_guard lock(m_board_mutex);
    return m_board;
}

std::unique_ptr<Connection> new_connection(store::S3Client client, store::WorkspaceKey&& key,
                                           std::string display_name,
                                           std::filesystem::path workspace_dir,
                                           std::int64_t default_lock_hours,
                                           bool default_lock_indefinite) {
    // Builds the Connection with the default system clock argument.
    return std::make_unique<Connection>(std::move(client), std::move(key), std::move(display_name),
                                        std::move(workspace_dir), default_lock_hours,
                                        default_lock_indefinite);
}

AppState::AppState() : m_shared(std::make_shared<Shared>()) {}

} // namespace varnholt::session
