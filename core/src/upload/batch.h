#pragma once
// The batch upload pipeline behind upload_folder and upload_files_batch: classify by name, run at
// most eight per-file steps at once, then record every stored file in one manifest transaction.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/services.h"
#include "session/state.h"
#include "store/errors.h"
#include "store/manifest.h"
#include "upload/events.h"

namespace varnholt::upload {

inline constexpr std::size_t kBatchConcurrency = 8;

// checksum_sha256 → (file id, name), over the entries of every folder.
struct ContentRef {
    std::string file_id;
    std::string name;
};
using ContentIndex = std::unordered_map<std::string, ContentRef>;
ContentIndex build_content_index(const store::Manifest& manifest);

// A file whose blob is in the bucket, waiting for the commit.
struct UploadedFile {
    std::string file_id;
    store::FileEntry entry;
    BatchEntryOutcome outcome; // uploaded or blob_reused; sent once the commit has listed it
};

// What every per-file step of one batch shares. The counters, the events they are sent in and
// the result list change together under one mutex, so no count ever goes backwards and each
// progress event matches the outcomes sent before it.
class BatchContext {
  public:
    BatchContext(const session::Connection& connection, const std::string& target_folder,
                 const store::Manifest& start_manifest, const ContentIndex& content_index,
                 std::uint32_t total, std::uint32_t initial_skipped,
                 session::UploadCancelFlag cancel, session::EventSink* events);

    const session::Connection& connection() const { return m_connection; }
    const std::string& target_folder() const { return m_target_folder; }
    const store::Manifest& start_manifest() const { return m_start_manifest; }
    const ContentIndex& content_index() const { return m_content_index; }
    bool cancelled() const { return m_cancel->load(); }
    session::EventSink* events() const { return m_events; }

    enum class Counter { None, Skipped, Failed };
    // One step's end: bumps `counter` and completed, sends the progress and then the outcome,
    // in that order and as one change. A stored file (`uploaded`) is kept in the results instead
    // and its outcome waits for the commit: stored is not yet in the workspace.
    void finish(Counter counter, const BatchEntryOutcome& outcome,
                std::optional<UploadedFile> uploaded);

    // The results in the order their steps finished; call only after every step has ended.
    std::vector<UploadedFile> take_results();

    // An outcome decided outside a step (classification, commit): counted and sent.
    void report(const BatchEntryOutcome& outcome);
    // Before anything of the batch is sent: from here on the connection counts it as running,
    // until end().
    void begin();
    // The batch's first progress, once the names refused in classification are reported.
    void first_progress(const UploadProgress& first);
    // The batch failed with this text (its commit did): "upload_batch_finished" says so.
    void fail(std::string error);
    // Once, when nothing of the batch can send anything more: the connection no longer counts it,
    // and "upload_batch_finished" tells its last progress, the count of each outcome kind and
    // the batch's error, if any.
    void end();

  private:
    const session::Connection& m_connection;
    const std::string& m_target_folder;
    const store::Manifest& m_start_manifest;
    const ContentIndex& m_content_index;
    const std::uint32_t m_total;
    const std::uint32_t m_initial_skipped;
    session::UploadCancelFlag m_cancel;
    session::EventSink* m_events;

    std::mutex m_mutex;
    std::uint32_t m_completed = 0;
    std::uint32_t m_skipped = 0;
    std::uint32_t m_failed = 0;
    std::vector<UploadedFile> m_results;
    BatchCounts m_counts{};
    UploadProgress m_last;
    std::optional<std::string> m_error;

    // Under m_mutex.
    void count_and_send(const BatchEntryOutcome& outcome);
    void send_progress(UploadProgress progress);
};

// One file of a batch from its path to a stored blob. Never fails as a whole: every end but a
// cancel seen at its start is reported through ctx.finish.
void upload_one_file(const std::string& path, const std::string& name, BatchContext& ctx);

// The pipeline. paths: local paths in upload order (repeats allowed); target_folder: "" for the
// root, used byte for byte; events: nullptr sends nothing. Every file admitted and started gets
// exactly one outcome: a stored file's comes from the commit (uploaded or blob_reused once the
// manifest listing it landed, the commit's refusal otherwise, and `failed` with the commit's
// error text when the commit failed). Returns the ids of the entries it added, in the order their
// steps finished. Errors: the start or fresh fetch_manifest, acquire_manifest_lock or
// save_manifest.
std::expected<std::vector<std::string>, store::AppError>
upload_batch(const session::Connection& connection, const std::vector<std::string>& paths,
             const std::string& target_folder, session::EventSink* events);

} // namespace varnholt::upload
