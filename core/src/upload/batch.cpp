/*
 * Uploads a list of local files into one workspace folder. upload_batch refuses bad or conflicting
 * names up front, then runs upload_one_file over the queue with limited concurrency. Each worker
 * reads a file, skips content already in the starting manifest, mints an id, places the encrypted
 * blob and reports through the shared BatchContext. BatchContext keeps counters, stored results,
 * the last progress and the error under one mutex. begin and end bracket the run. Stored files are
 * then recorded in a manifest transaction that checks each against the manifest it is given. Their
 * outcomes are reported after it ends; when nothing is saved, each is reported failed.
 */
#include "upload/batch.h"

#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "runtime/limited.h"
#include "store/manifest_lock.h"
#include "store/names.h"
#include "upload/blob_store.h"
#include "upload/events.h"
#include "upload/refused_commit.h"
#include "upload/source_file.h"
#include "upload/upload_file.h"
#include "util/try.h"

namespace varnholt::upload {

namespace {

using store::AppError;
using store::ManifestChange;
using Counter = BatchContext::Counter;

// Names already used in the target folder, for name-conflict checks.
std::unordered_set<std::string> folder_names(const store::Manifest& m, const std::string& folder) {
    std::unordered_set<std::string> names;
    for (const auto& [id, entry] : m.files) {
        if (entry.folder == folder) {
            names.insert(entry.name);
        }
    }
    return names;
}

struct Queued {
    std::string path;
    std::string name;
};

} // namespace

ContentIndex build_content_index(const store::Manifest& manifest) {
    ContentIndex index;
    for (const auto& [id, entry] : manifest.files) {
        // try_emplace keeps the first entry met for a checksum; later entries with the same
        // content do not replace it.
        index.try_emplace(entry.checksum_sha256, ContentRef{id, entry.name});
    }
    return index;
}

BatchContext::BatchContext(const session::Connection& connection, const std::string& target_folder,
                           const store::Manifest& start_manifest, const ContentIndex& content_index,
                           std::uint32_t total, std::uint32_t initial_skipped,
                           session::UploadCancelFlag cancel, session::EventSink* events)
    : m_connection(connection), m_target_folder(target_folder), m_start_manifest(start_manifest),
      m_content_index(content_index), m_total(total), m_initial_skipped(initial_skipped),
      m_cancel(std::move(cancel)), m_events(events) {}

// Counts, sends progress and keeps a stored file under the mutex, since workers call it
// concurrently. A stored file's outcome is not counted or sent here: the commit decides it, and
// upload_batch reports it afterwards.
void BatchContext::finish(Counter counter, const BatchEntryOutcome& outcome,
                          std::optional<UploadedFile> uploaded) {
    std::lock_guard lock(m_mutex);
    if (counter == Counter::Skipped) {
        ++m_skipped;
    } else if (counter == Counter::Failed) {
        ++m_failed;
    }
    ++m_completed;
    // The skipped figure includes the names refused before the queue ran.
    send_progress(UploadProgress{m_completed, m_total, outcome.name, m_skipped + m_initial_skipped,
                                 m_failed});
    if (uploaded) {
        m_results.push_back(std::move(*uploaded));
    } else {
        count_and_send(outcome);
    }
}

void BatchContext::count_and_send(const BatchEntryOutcome& outcome) {
    // One counter per outcome kind. Callers hold the mutex.
    ++m_counts[static_cast<std::size_t>(outcome.kind)];
    emit_batch_outcome(m_events, outcome);
}

void BatchContext::send_progress(UploadProgress progress) {
    // As with the event: a name the JSON writer refuses costs the record, never the step.
    try {
        m_connection.note_batch_progress(write_upload_progress(progress));
    } catch (...) { // NOLINT(bugprone-empty-catch): a page loaded anew learns it from the next one
    }
    emit_upload_progress(m_events, kUploadProgressEvent, progress);
    // Kept for end(), which sends it with the finished event.
    m_last = std::move(progress);
}

void BatchContext::report(const BatchEntryOutcome& outcome) {
    std::lock_guard lock(m_mutex);
    count_and_send(outcome);
}

void BatchContext::begin() {
    m_connection.batch_started();
}

void BatchContext::first_progress(const UploadProgress& first) {
    std::lock_guard lock(m_mutex);
    send_progress(first);
}

void BatchContext::fail(std::string error) {
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

void BatchContext::end() {
    // batch_ended is called before the mutex is taken.
    const std::uint32_t running = m_connection.batch_ended();
    std::lock_guard lock(m_mutex);
    emit_batch_finished(m_events, m_last, m_counts, m_error, running);
}

std::vector<UploadedFile> BatchContext::take_results() {
    std::lock_guard lock(m_mutex);
    // Moves the results out, so they are taken only once, after every worker has returned.
    return std::move(m_results);
}

namespace {

std::string failure_reason(const workflow::SourceFailure& failure) {
    if (failure.kind == workflow::SourceFailure::Kind::Crypto) {
        return "encryption failed: " + failure.crypto.display();
    }
    return "could not read source file: " + failure.text;
}

} // namespace

void upload_one_file(const std::string& path, const std::string& name, BatchContext& ctx) {
    // A cancelled file gets no finish call, so it is neither counted nor sent in progress.
    if (ctx.cancelled()) {
        return;
    }
    const session::Connection& connection = ctx.connection();
    auto file = read_source_file(connection, path);
    if (!file) {
        // Too large, crypto and read failures from reading the source all count as failed. Only
        // the size cap is worded as a rejection.
        if (file.error().kind == workflow::SourceFailure::Kind::TooLarge) {
            ctx.finish(Counter::Failed,
                       BatchEntryOutcome::rejected(
                           name, fmt::format("exceeds {} MB size cap", kMaxUploadMegabytes)),
                       std::nullopt);
        } else {
            ctx.finish(Counter::Failed,
                       BatchEntryOutcome::failed(name, failure_reason(file.error())), std::nullopt);
        }
        return;
    }
    const std::uint64_t size = file->size();
    const std::string checksum = file->checksum();

    // Checked against the manifest as fetched at the start; content committed since is caught by
    // the transaction.
    if (auto it = ctx.content_index().find(checksum); it != ctx.content_index().end()) {
        ctx.finish(Counter::Skipped,
                   BatchEntryOutcome::skipped_duplicate(it->second.file_id, name, it->second.name),
                   std::nullopt);
        return;
    }

    // The id is minted from the name digest and checksum against the starting manifest's files.
    auto file_id = store::mint_file_id(file->name_digest(), checksum, ctx.start_manifest().files);
    if (!file_id) {
        ctx.finish(Counter::Failed, BatchEntryOutcome::failed(name, file_id.error().display()),
                   std::nullopt);
        return;
    }

    auto placed = place_blob(connection.client(), connection.key(), *file_id, *file);
    if (!placed) {
        std::string reason;
        if (auto* source = std::get_if<workflow::SourceFailure>(&placed.error())) {
            reason = failure_reason(*source);
        } else {
            reason = "upload failed: " + std::get<store::S3Error>(placed.error()).display();
        }
        ctx.finish(Counter::Failed, BatchEntryOutcome::failed(name, std::move(reason)),
                   std::nullopt);
        return;
    }

    UploadedFile uploaded;
    uploaded.file_id = *file_id;
    uploaded.entry.name = name;
    uploaded.entry.folder = ctx.target_folder();
    uploaded.entry.size = size;
    uploaded.entry.checksum_sha256 = checksum;
    uploaded.entry.uploaded_by = connection.display_name();
    uploaded.entry.uploaded_at = connection.workspace().clock();
    uploaded.entry.version = 1;
    // Reused means the blob object was already there; only Uploaded blobs are discarded when the
    // commit fails.
    uploaded.outcome = *placed == BlobPlacement::Reused
                           ? BatchEntryOutcome::blob_reused(*file_id, name, size)
                           : BatchEntryOutcome::uploaded(*file_id, name, size);
    // Copied before uploaded is moved into finish.
    const BatchEntryOutcome outcome = uploaded.outcome;
    ctx.finish(Counter::None, outcome, std::move(uploaded));
}

std::expected<std::vector<std::string>, AppError>
upload_batch(const session::Connection& connection, const std::vector<std::string>& paths,
             const std::string& target_folder, session::EventSink* events) {
    // The folder is validated before the manifest is fetched.
    VARNHOLT_TRY(store::validate_new_folder(target_folder));
    const auto current_manifest = VARNHOLT_TRY(store::fetch_manifest(connection.workspace()));
    const store::Manifest& start = *current_manifest;
    const ContentIndex content_index = build_content_index(start);
    const std::unordered_set<std::string> taken = folder_names(start, target_folder);

    std::vector<BatchEntryOutcome> refused;
    std::vector<Queued> queue;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        std::string name = upload_name(path);
        if (name.size() > kMaxNameBytes) {
            refused.push_back(BatchEntryOutcome::rejected(name, "name too long (max 255 chars)"));
            continue;
        }
        // Check-out, read-only copies and backups refuse such names; a file stored under one
        // could never be taken out again.
        if (auto valid = store::validate_new_file_name(name); !valid) {
            refused.push_back(BatchEntryOutcome::rejected(name, valid.error().display()));
            continue;
        }
        // seen catches two paths with the same upload name in this batch: the first one queued
        // wins, later ones are name conflicts.
        if (taken.contains(name) || seen.contains(name)) {
            refused.push_back(BatchEntryOutcome::skipped_name_conflict(name));
            continue;
        }
        seen.insert(name);
        queue.push_back(Queued{path, std::move(name)});
    }
    // total counts only queued files; refused ones appear through initial_skipped.
    const auto total = static_cast<std::uint32_t>(queue.size());
    const auto initial_skipped = static_cast<std::uint32_t>(refused.size());

    BatchContext ctx(connection, target_folder, start, content_index, total, initial_skipped,
                     connection.new_upload_cancel_flag(), events);
    // Running from here until every return below.
    ctx.begin();
    // The destructor runs end() on every return below, error returns included, so each begin is
    // paired with an end.
    struct Ending {
        BatchContext& ctx;
        ~Ending() { ctx.end(); }
    } ending{ctx};
    // Refused names are reported before the first progress, which starts at 0 of total.
    for (const BatchEntryOutcome& outcome : refused) {
        ctx.report(outcome);
    }
    ctx.first_progress(UploadProgress{0, total, "", initial_skipped, 0});

    // At most kBatchConcurrency files are handled at once; all share ctx.
    runtime::for_each_limited(queue, kBatchConcurrency, [&](const Queued& q, std::size_t) {
        upload_one_file(q.path, q.name, ctx);
    });

    std::vector<UploadedFile> results = ctx.take_results();
    // Nothing was stored, so no manifest transaction runs.
    if (results.empty()) {
        return std::vector<std::string>{};
    }

    std::vector<std::string> accepted;
    // Each stored file's one outcome, decided by the change. It may run again on a manifest
    // fetched afresh, so they are sent once the transaction is over: those of the run whose
    // result stands, and only if it stands.
    std::vector<BatchEntryOutcome> decided(results.size());
    auto committed = store::run_manifest_transaction(
        connection.workspace(),
        [&](store::Manifest& fresh) -> std::expected<ManifestChange, AppError> {
            // Cleared because the transaction may run this function again on a freshly fetched
            // manifest.
            accepted.clear();
            const ContentIndex fresh_index = build_content_index(fresh);
            const std::unordered_set<std::string> fresh_names = folder_names(fresh, target_folder);
            // Ids recorded in this run. A second stored file with an id already recorded here is
            // reported as a duplicate of the first.
            std::unordered_map<std::string, std::string> committed_names; // id → name
            bool added = false;
            // A refused file's blob is never deleted here: its key may be the blob of an entry
            // already recorded, or of the same content another client is about to commit. Blobs
            // nobody references are left to orphaned-blob collection, which spares young ones.
            for (std::size_t i = 0; i < results.size(); ++i) {
                UploadedFile& u = results[i];
                BatchEntryOutcome& decide = decided[i];
                const std::string& name = u.entry.name;
                const std::string& checksum = u.entry.checksum_sha256;
                if (auto it = committed_names.find(u.file_id); it != committed_names.end()) {
                    decide = BatchEntryOutcome::skipped_duplicate(u.file_id, name, it->second);
                    continue;
                }
                auto same_id = fresh.files.find(u.file_id);
                // Exactly the entry this batch records (its uploader and time to the nanosecond):
                // a save whose answer was lost landed before another client's save.
                if (same_id != fresh.files.end() && same_id->second == u.entry) {
                    committed_names.emplace(u.file_id, name);
                    accepted.push_back(u.file_id);
                    decide = u.outcome;
                    continue;
                }
                // Same id and same content but a different entry, such as another client's record,
                // makes this file a duplicate.
                if (same_id != fresh.files.end() && same_id->second.checksum_sha256 == checksum) {
                    decide =
                        BatchEntryOutcome::skipped_duplicate(u.file_id, name, same_id->second.name);
                    continue;
                }
                // The same content stored under another id also makes it a duplicate.
                if (auto it = fresh_index.find(checksum); it != fresh_index.end()) {
                    decide = BatchEntryOutcome::skipped_duplicate(it->second.file_id, name,
                                                                  it->second.name);
                    continue;
                }
                if (fresh_names.contains(name)) {
                    decide = BatchEntryOutcome::skipped_name_conflict(name);
                    continue;
                }
                // Same id with different content: the id cannot be reused, so the file fails.
                if (same_id != fresh.files.end()) {
                    decide = BatchEntryOutcome::failed(name, kIdCollisionText);
                    continue;
                }
                committed_names.emplace(u.file_id, name);
                accepted.push_back(u.file_id);
                fresh.files.emplace(u.file_id, u.entry);
                decide = u.outcome;
                added = true;
            }
            // With nothing added, the manifest is left unsaved.
            return added ? ManifestChange::Save : ManifestChange::NothingToSave;
        },
        store::BusyWorkspace::Wait);
    if (!committed.saved()) {
        // Not one file of this batch is known to be in the workspace: every stored file failed
        // with the commit (a save in doubt says so in its text).
        const AppError error = committed.result().error();
        const std::string text = error.display();
        std::vector<std::string> stored;
        for (const UploadedFile& u : results) {
            ctx.report(BatchEntryOutcome::failed(u.entry.name, text));
            // Reused blobs are left, since they may be referenced by entries other than this
            // batch's.
            if (u.outcome.kind == BatchEntryOutcome::Kind::Uploaded) {
                stored.push_back(store::blob_object_key(u.file_id));
            }
        }
        ctx.fail(text);
        discard_blobs_of_refused_commit(connection.client(), committed, stored);
        return std::unexpected(error);
    }
    // Sent only once the transaction's result stands, from the run that produced it.
    for (const BatchEntryOutcome& outcome : decided) {
        ctx.report(outcome);
    }
    return accepted;
}

} // namespace varnholt::upload
