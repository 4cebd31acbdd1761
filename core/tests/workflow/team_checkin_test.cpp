// Members of one bucket whose check-ins meet a busy workspace, a fault, a broken lock or a save
// whose answer was lost: whatever a command answers, every listed file still opens with its
// listed content, and nothing is applied twice.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "maintenance/backup.h"
#include "maintenance/garbage_collect.h"
#include "store/layout.h"
#include "support/fault_proxy.h"
#include "upload/batch.h"
#include "upload/upload_file.h"
#include "workflow/blob_download.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/lifecycle_support.h"
#include "workflow/readonly_copy.h"
#include "workflow/unlock.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

using test::expect_every_file_opens;
using test::staged_objects;

void wait_until_held(const FaultProxy& proxy) {
    for (int i = 0; i < 3000 && proxy.held().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(proxy.held().empty());
}

// Ann's check-in, its staging upload held in the proxy while `meanwhile` runs.
std::expected<void, store::AppError>
checkin_holding_upload(FaultProxy& proxy, const session::Connection& ann, const std::string& id,
                       const std::function<void()>& meanwhile) {
    proxy.add(FaultRule::hold_mid_upload().only("PUT").at(store::kStagingPrefix));
    auto running =
        std::async(std::launch::async, [&] { return checkin_file(ann, id, std::nullopt); });
    wait_until_held(proxy);
    meanwhile();
    proxy.release();
    return running.get();
}

util::Clock ahead_by(std::int64_t seconds) {
    return [seconds] { return *util::add_seconds(util::system_now(), seconds); };
}

// Ann, her program started again, discards her edit; Bob then takes the file out and gets the
// listed "v1".
void discard_then_take_out(const std::string& bucket, const test::User& ann, const test::User& bob,
                           const std::string& id) {
    session::Connection restarted(test::make_client(test::moto_endpoint(), bucket),
                                  test::test_key(), "Ann", ann.ws(), 24, false);
    ASSERT_TRUE(cancel_checkout_file(restarted, id));
    auto path = checkout_file(*bob.conn, id, std::nullopt);
    ASSERT_TRUE(path.has_value()) << path.error().display();
    EXPECT_EQ(test::read_text(*path), "v1");
}

// Ann checks the file out and in again, her save and her copy back refused: the state that a
// check-in killed between putting its blob in place and saving leaves (the listed content only in
// the blob it kept aside).
void fail_between_copy_and_save(FaultProxy& proxy, const test::User& ann, const std::string& id) {
    ASSERT_TRUE(checkout_file(*ann.conn, id, std::nullopt));
    test::write_text(ann.ws() / "plan.txt", "Ann's v2");
    const std::string blob = store::blob_object_key(id);
    proxy.add(FaultRule::close().only("PUT").at(store::kManifestKey).forever());
    proxy.add(FaultRule::pass().only("PUT").at(blob));
    proxy.add(FaultRule::close().only("PUT").at(blob).forever());
    ASSERT_FALSE(checkin_file(*ann.conn, id, std::nullopt));
}

// A check-in that does not commit leaves the listed version readable, and the lock and working
// copy where they were: Discard & Release then loses only the edit. (Each fault on each of its
// requests is in checkin_faults_test.cpp; these two add the discard and collection's grace.)
TEST(TeamCheckin, FailedCommitLeavesTheListedVersion) {
    enum class Fault { Busy, KilledAfterStaging };
    struct Case {
        const char* name;
        Fault fault;
        const char* reply_start;
        std::size_t staged_after; // what a check-in killed before its clean-up leaves
    };
    const Case cases[] = {
        {"busy workspace", Fault::Busy, store::kManifestLockHeldText, 0},
        {"killed after its staging upload", Fault::KilledAfterStaging, "S3 error: ", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
        store::TransactionTiming timing;
        timing.busy_wait.sleep = [](std::chrono::milliseconds) {};
        ann->conn->set_transaction_timing(timing);
        ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
        test::write_text(ann->ws() / "plan.txt", "Ann's v2");
        switch (k.fault) {
        case Fault::Busy:
            test::hold_manifest_lock(*bob->conn);
            break;
        case Fault::KilledAfterStaging:
            proxy.add(FaultRule::close().only("PUT").at(store::kManifestLockKey).forever());
            proxy.add(FaultRule::close().only("DELETE").at(store::kStagingPrefix).forever());
            break;
        }

        auto r = checkin_file(*ann->conn, id, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().display().starts_with(k.reply_start)) << r.error().display();
        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
        expect_every_file_opens(*bob->conn);
        auto copy = download_copy_file(*bob->conn, id);
        ASSERT_TRUE(copy.has_value()) << copy.error().display();
        EXPECT_EQ(test::read_text(*copy), "v1");
        EXPECT_EQ(test::stored_lock(*bob->conn, id)->locked_by, "Ann");
        EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "Ann's v2");
        EXPECT_EQ(staged_objects(*bob->conn), k.staged_after);

        discard_then_take_out(bucket, *ann, *bob, id);

        // Collection spares young staging objects and removes old ones.
        ASSERT_TRUE(maintenance::garbage_collect(*bob->conn));
        EXPECT_EQ(staged_objects(*bob->conn), k.staged_after);
        auto later = test::make_user(bucket, "Bob", test::moto_endpoint(), test::patient_timing(),
                                     ahead_by(maintenance::kOrphanGraceSeconds + 1));
        ASSERT_EQ(maintenance::garbage_collect(*later->conn), k.staged_after);
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
        expect_every_file_opens(*bob->conn);
    }
}

// A check-in that dies between putting its blob in place and saving the manifest leaves the
// listed content only in the blob it kept aside; one whose save and copy back are both refused
// leaves the same, and stands for it here. Teammates still read the listed version, and the next
// check-out, check-in or (old enough) collection of the file puts it back in place, after which
// the kept blob goes.
TEST(TeamCheckin, ListedContentKeptAsideStaysReadableAndIsPutBack) {
    enum class By { Checkout, Checkin, Collection };
    for (const By by : {By::Checkout, By::Checkin, By::Collection}) {
        SCOPED_TRACE(static_cast<int>(by));
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
        fail_between_copy_and_save(proxy, *ann, id);
        const std::string blob = store::blob_object_key(id);

        const store::FileEntry listed = test::manifest_of(*bob->conn).files.at(id);
        ASSERT_EQ(listed.version, 1u);
        const auto in_place = [&] {
            const store::FileEntry now = test::manifest_of(*bob->conn).files.at(id);
            return blob_holds(bob->conn->client(), bob->conn->key(), blob, now.size,
                              now.checksum_sha256);
        };
        ASSERT_FALSE(in_place());
        ASSERT_EQ(staged_objects(*bob->conn), 1u);

        auto copy = download_copy_file(*bob->conn, id);
        ASSERT_TRUE(copy.has_value()) << copy.error().display();
        EXPECT_EQ(test::read_text(*copy), "v1");
        auto backup = maintenance::backup_all(*bob->conn, bob->home.path() / "backups");
        ASSERT_TRUE(backup.has_value()) << backup.error().display();
        EXPECT_EQ(test::read_text(backup->folder / "plan.txt"), "v1");

        switch (by) {
        case By::Checkout:
            discard_then_take_out(bucket, *ann, *bob, id);
            break;
        case By::Checkin: {
            session::Connection restarted(test::make_client(test::moto_endpoint(), bucket),
                                          test::test_key(), "Ann", ann->ws(), 24, false);
            auto again = checkin_file(restarted, id, std::nullopt);
            ASSERT_TRUE(again.has_value()) << again.error().display();
            EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
            break;
        }
        case By::Collection: {
            ASSERT_EQ(maintenance::garbage_collect(*bob->conn), 0u);
            EXPECT_FALSE(in_place());
            auto later =
                test::make_user(bucket, "Bob", test::moto_endpoint(), test::patient_timing(),
                                ahead_by(maintenance::kOrphanGraceSeconds + 1));
            ASSERT_EQ(maintenance::garbage_collect(*later->conn), 1u);
            break;
        }
        }
        EXPECT_TRUE(in_place());
        expect_every_file_opens(*bob->conn);
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
    }
}

// A teammate breaks Ann's lock and checks the file out: Ann's check-in refuses, naming him,
// whether the lock was broken while her content was uploading or long before; his check-in
// then builds on the version he received, and nothing of it is undone.
TEST(TeamCheckin, BrokenLockRefusesInsteadOfUndoingAVersion) {
    for (const bool during_upload : {true, false}) {
        SCOPED_TRACE(during_upload ? "during the upload" : "before the check-in");
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
        test::write_text(ann->ws() / "plan.txt", "v1 and Ann's lines");

        const auto bob_takes_over = [&] {
            ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Ann is away"));
            auto path = checkout_file(*bob->conn, id, std::nullopt);
            ASSERT_TRUE(path.has_value()) << path.error().display();
            EXPECT_EQ(test::read_text(*path), "v1");
            test::write_text(*path, "v1 and Bob's lines");
        };
        std::expected<void, store::AppError> anns = {};
        std::string refusal;
        if (during_upload) {
            anns = checkin_holding_upload(proxy, *ann->conn, id, bob_takes_over);
            const store::LockFile bobs = *test::stored_lock(*bob->conn, id);
            refusal = fmt::format(fmt::runtime(kLockBrokenByText), "Bob", "Bob",
                                  util::format_rfc3339(bobs.locked_at));
        } else {
            bob_takes_over();
            ASSERT_TRUE(checkin_file(*bob->conn, id, std::nullopt));
            anns = checkin_file(*ann->conn, id, std::nullopt);
            refusal = fmt::format(fmt::runtime(kSupersededText), "Bob", 2);
        }
        ASSERT_FALSE(anns.has_value());
        EXPECT_EQ(anns.error().display(), refusal);
        EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "v1 and Ann's lines");
        if (during_upload) {
            EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
            ASSERT_TRUE(checkin_file(*bob->conn, id, std::nullopt));
        }
        const store::FileEntry listed = test::manifest_of(*bob->conn).files.at(id);
        EXPECT_EQ(listed.version, 2u);
        EXPECT_EQ(listed.uploaded_by, "Bob");
        EXPECT_EQ(listed.checksum_sha256, store::sha256_hex("v1 and Bob's lines"));
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
        expect_every_file_opens(*bob->conn);
    }
}

// A member who holds no lock of the file (never checked it out, or released it since) and checks
// in over another member's live lock is told who holds it: no lock of hers was broken. So too
// when that lock was taken while her content was uploading.
TEST(TeamCheckin, ACheckInWithoutALockNamesTheHolder) {
    struct Case {
        const char* name;
        bool released_before;
        bool taken_during_upload;
    };
    const Case cases[] = {
        {"never checked out", false, false},
        {"released her own check-out before", true, false},
        {"never checked out, the lock taken during her upload", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        if (k.released_before) {
            ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
            ASSERT_TRUE(checkin_file(*ann->conn, id, std::nullopt));
        }
        test::write_text(ann->ws() / "plan.txt", "Ann's lines");
        std::expected<void, store::AppError> r = {};
        if (k.taken_during_upload) {
            r = checkin_holding_upload(proxy, *ann->conn, id, [&] {
                ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
            });
        } else {
            ASSERT_TRUE(checkout_file(*bob->conn, id, std::nullopt));
            r = checkin_file(*ann->conn, id, std::nullopt);
        }
        const store::LockFile bobs = *test::stored_lock(*bob->conn, id);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), fmt::format(fmt::runtime(store::kLockedBySinceText), "Bob",
                                                   util::format_rfc3339(bobs.locked_at)));
        EXPECT_EQ(bobs.locked_by, "Bob");
        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
        expect_every_file_opens(*bob->conn);
    }
}

// Bob broke Ann's lock and holds the file, and every read of its lock object fails. Ann's
// check-in, whether its read before the upload fails or the one inside the commit, and her
// Discard refuse with the storage text: the manifest, Bob's lock and Ann's working copy are as
// they were, and no delete of the lock is sent. Bob then checks his edit in.
TEST(TeamCheckin, AFailedLockReadRefusesAndChangesNothing) {
    enum class Command { Checkin, CheckinReadInsideCommit, Discard };
    const std::pair<const char*, Command> cases[] = {
        {"check-in", Command::Checkin},
        {"check-in, the read inside the commit", Command::CheckinReadInsideCommit},
        {"Discard", Command::Discard},
    };
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        const std::string lock_key = store::lock_object_key(id);
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
        test::write_text(ann->ws() / "plan.txt", "Ann's v2");
        std::string bobs_lock;
        const std::string manifest_etag = test::etag_of(*bob->conn, store::kManifestKey);
        const auto bob_takes_over = [&] {
            ASSERT_TRUE(record_force_unlock(*bob->conn, id, "Ann is away"));
            auto path = checkout_file(*bob->conn, id, std::nullopt);
            ASSERT_TRUE(path.has_value()) << path.error().display();
            test::write_text(*path, "v1 and Bob's lines");
            bobs_lock = *store::get_object(bob->conn->client(), lock_key, test::kAnyBody);
        };
        const FaultRule failing = FaultRule::status_only(500).only("GET").at(lock_key).forever();
        std::expected<void, store::AppError> r = {};
        if (command == Command::CheckinReadInsideCommit) {
            r = checkin_holding_upload(proxy, *ann->conn, id, [&] {
                bob_takes_over();
                proxy.add(failing);
            });
        } else {
            bob_takes_over();
            proxy.add(failing);
            r = command == Command::Discard ? cancel_checkout_file(*ann->conn, id)
                                            : checkin_file(*ann->conn, id, std::nullopt);
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(),
                  "S3 error: S3 operation failed: HTTP 500 \u2014 Storage service temporarily "
                  "unavailable. Please try again.");
        EXPECT_EQ(test::etag_of(*bob->conn, store::kManifestKey), manifest_etag);
        EXPECT_EQ(*store::get_object(bob->conn->client(), lock_key, test::kAnyBody), bobs_lock);
        for (const test::SeenRequest& seen : proxy.requests()) {
            EXPECT_FALSE(seen.method == "DELETE" &&
                         seen.target.find(lock_key) != std::string::npos);
        }
        EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "Ann's v2");
        EXPECT_TRUE(read_checksum_record(*ann->conn, id).has_value());
        for (const store::LockHistoryEntry& line : test::stored_history(*bob->conn, id)) {
            EXPECT_FALSE(line.by == "Ann" && line.action != store::LockAction::Locked);
        }
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
        expect_every_file_opens(*bob->conn);

        ASSERT_TRUE(checkin_file(*bob->conn, id, std::nullopt));
        const store::FileEntry listed = test::manifest_of(*bob->conn).files.at(id);
        EXPECT_EQ(listed.version, 2u);
        EXPECT_EQ(listed.checksum_sha256, store::sha256_hex("v1 and Bob's lines"));
        expect_every_file_opens(*bob->conn);
    }
}

// Ann's save lands but its answer is lost; before her retry reaches the store, Bob (whose clock
// runs 31 s ahead, so her manifest lock looks stale to him) takes the lock over and saves a
// change of his own. Ann's retry is refused as stale, and the change, made again on Bob's
// manifest, finds itself there: it answers success and is not applied a second time.
TEST(TeamCheckin, LostSaveAnswerOvertakenByAnotherSaveIsAppliedOnce) {
    enum class Command { Checkin, Move, Batch };
    for (const Command command : {Command::Checkin, Command::Move, Command::Batch}) {
        SCOPED_TRACE(static_cast<int>(command));
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob", test::moto_endpoint(), test::patient_timing(),
                                   ahead_by(31));
        std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint());
        const fs::path local = ann->home.path() / "notes.txt";
        test::write_text(local, "Ann's notes");
        if (command == Command::Checkin) {
            ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
            test::write_text(ann->ws() / "plan.txt", "v2");
        }
        proxy.add(FaultRule::lose_answer().only("PUT").at(store::kManifestKey));
        proxy.add(FaultRule::hold().only("PUT").at(store::kManifestKey));

        auto running =
            std::async(std::launch::async, [&]() -> std::expected<void, store::AppError> {
                switch (command) {
                case Command::Checkin:
                    return checkin_file(*ann->conn, id, std::nullopt);
                case Command::Move:
                    return move_file(*ann->conn, id, "archive");
                case Command::Batch: {
                    auto ids = VARNHOLT_TRY(
                        upload::upload_batch(*ann->conn, {local.string()}, "", nullptr));
                    EXPECT_EQ(ids.size(), 1u);
                    id = ids.empty() ? "" : ids.front();
                    return {};
                }
                }
                return {};
            });
        wait_until_held(proxy);
        const std::string bobs = test::seed_file(*bob->conn, "bob.txt", "Bob's file");
        proxy.release();
        auto r = running.get();
        ASSERT_TRUE(r.has_value()) << r.error().display();

        const store::Manifest m = test::manifest_of(*bob->conn);
        ASSERT_TRUE(m.files.contains(bobs));
        const store::FileEntry& entry = m.files.at(id);
        switch (command) {
        case Command::Checkin:
            EXPECT_EQ(entry.version, 2u);
            EXPECT_EQ(entry.checksum_sha256, store::sha256_hex("v2"));
            EXPECT_FALSE(test::object_exists(*bob->conn, store::lock_object_key(id)));
            break;
        case Command::Move:
            EXPECT_EQ(entry.folder, "archive");
            break;
        case Command::Batch:
            EXPECT_EQ(entry.name, "notes.txt");
            EXPECT_EQ(m.files.size(), 3u);
            break;
        }
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
        expect_every_file_opens(*bob->conn);
    }
}

// The answer the upstream gave to the first request sent with this method to a target holding
// `part`, once it has been forwarded (a held request only after its release).
int forwarded_status(const FaultProxy& proxy, const std::string& method, const std::string& part) {
    for (int i = 0; i < 3000; ++i) {
        for (const test::SeenRequest& seen : proxy.requests()) {
            if (seen.method == method && seen.target.find(part) != std::string::npos) {
                if (seen.upstream_status != 0) {
                    return seen.upstream_status;
                }
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// Whether a request with this method, to a target holding `part` and carrying `header`, has
// reached the proxy, or, with `landed`, has had the store's answer.
bool sent(const FaultProxy& proxy, const std::string& method, const std::string& part,
          const std::string& header = {}, bool landed = false) {
    for (const test::SeenRequest& seen : proxy.requests()) {
        if (seen.method == method && seen.target.find(part) != std::string::npos &&
            (header.empty() || seen.headers.contains(header)) &&
            (!landed || seen.upstream_status != 0)) {
            return true;
        }
    }
    return false;
}

// Storage timing with `attempts` client tries and one program try, whose limits a moto on a busy
// machine stays inside: a held request's answer is lost by the proxy (held_answer_lost), not by
// the client giving up on it.
store::S3Timing impatient_timing(std::uint32_t attempts) {
    store::S3Timing t = test::fast_timing();
    t.attempt_timeout = 10'000ms;
    t.stall_timeout = 10'000ms;
    t.operation_timeout = 20'000ms;
    t.client_max_attempts = attempts;
    t.program_max_attempts = 1;
    return t;
}

// A request held in the network whose client hears nothing back for a second, as a slow link
// loses an answer; it reaches the store only once released.
FaultRule held_answer_lost() {
    return FaultRule::hold().answer_lost_after(1000ms);
}

// Requests of Ann's check-in held in the network and delivered only after it answered: none of
// them changes what anybody reads. Her check-in answers failure, the listed v1 stays readable
// (for a teammate, and from the file's own blob alone), and checking in again commits v2.
TEST(TeamCheckin, RequestsDeliveredLateChangeNothingAfterTheAnswer) {
    enum class Held { FirstSave, CopyAside, CopyIntoPlace };
    struct Case {
        const char* name;
        Held held;
        int late_status; // what the store answers the held request once it arrives
    };
    const Case cases[] = {
        // The held save is fenced off: the version it is conditioned on is gone.
        {"the first save, its resends answered 503", Held::FirstSave, 412},
        // The copy aside names the listed blob's ETag, which the copy into place has replaced.
        {"the copy aside, arriving after the copy into place", Held::CopyAside, 412},
        // The copies into place find their staged source gone.
        {"the copy into place, twice, past the lease", Held::CopyIntoPlace, 404},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        const std::string blob = store::blob_object_key(id);
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint(),
                                   impatient_timing(k.held == Held::FirstSave ? 1 : 3));
        ann->conn->client().trust_conditions();
        store::TransactionTiming timing;
        timing.busy_wait.budget = 10'000ms;
        timing.busy_wait.sleep = [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
        };
        ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
        test::write_text(ann->ws() / "plan.txt", "Ann's v2");
        std::string held_part;
        std::thread meanwhile;
        switch (k.held) {
        case Held::FirstSave:
            held_part = store::kManifestKey;
            proxy.add(held_answer_lost().only("PUT").at(store::kManifestKey));
            proxy.add(FaultRule::pass().only("PUT").at(store::kManifestKey));
            proxy.add(FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.")
                          .only("PUT")
                          .at(store::kManifestKey)
                          .forever());
            break;
        case Held::CopyAside:
            held_part = "-previous";
            proxy.add(held_answer_lost().only("PUT").at(held_part));
            proxy.add(
                FaultRule::delay(700ms).answering(503, "").only("PUT").at(store::kManifestKey));
            proxy.add(FaultRule::status_only(503).only("PUT").at(store::kManifestKey).forever());
            // Delivered once the copy into place has landed, while the save is on its way.
            meanwhile = std::thread([&] {
                for (int i = 0; i < 3000 && !sent(proxy, "PUT", blob, "x-amz-copy-source", true);
                     ++i) {
                    std::this_thread::sleep_for(5ms);
                }
                proxy.release();
            });
            break;
        case Held::CopyIntoPlace:
            held_part = blob;
            // Two held copies outlast the margin; the rest of a transaction, on a loaded
            // machine too, stays well inside it.
            timing.save_margin = 4000ms;
            proxy.add(FaultRule::hold().answer_lost_after(2500ms).only("PUT").at(blob).times(2));
            // Bob's commit takes the workspace just then, for two seconds.
            meanwhile = std::thread([&] {
                for (int i = 0; i < 3000 && proxy.held().size() < 2; ++i) {
                    std::this_thread::sleep_for(5ms);
                }
                test::hold_manifest_lock(*bob->conn);
                std::this_thread::sleep_for(2s);
                (void)store::delete_object(bob->conn->client(), store::kManifestLockKey);
            });
            break;
        }
        ann->conn->set_transaction_timing(timing);

        auto r = checkin_file(*ann->conn, id, std::nullopt);
        if (meanwhile.joinable()) {
            meanwhile.join();
        }
        ASSERT_FALSE(r.has_value());
        // Held past the lease, the copies are the store's slowness, not another member's hold.
        EXPECT_EQ(r.error().display(),
                  k.held == Held::CopyIntoPlace
                      ? std::string("S3 error: S3 operation failed: Connection timed out. Check "
                                    "your network and endpoint URL.")
                      : std::string("S3 error: S3 operation failed: HTTP 503 \u2014 Storage "
                                    "service temporarily unavailable. Please try again."));
        proxy.release();
        EXPECT_EQ(forwarded_status(proxy, "PUT", held_part), k.late_status);

        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
        expect_every_file_opens(*bob->conn);
        auto copy = download_copy_file(*bob->conn, id);
        ASSERT_TRUE(copy.has_value()) << copy.error().display();
        EXPECT_EQ(test::read_text(*copy), "v1");
        EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), "Ann's v2");

        session::Connection restarted(test::make_client(test::moto_endpoint(), bucket),
                                      test::test_key(), "Ann", ann->ws(), 24, false);
        auto again = checkin_file(restarted, id, std::nullopt);
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
        expect_every_file_opens(*bob->conn);
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
    }
}

std::size_t requests_seen(const FaultProxy& proxy, const std::string& method,
                          const std::string& part) {
    std::size_t n = 0;
    for (const test::SeenRequest& seen : proxy.requests()) {
        n += seen.method == method && seen.target.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Ann's save goes unanswered and fencing it off fails too (each re-save answered 503), or her save
// is refused and the store will not delete her staged blob. Before the check-in answers, its
// outcome is learnt under a lock of its own: a held save that landed meanwhile is her commit, with
// her content in place; one still held is fenced off and v1 put back, and arriving late changes
// nothing. A staged blob that stays does not keep v1 from being put back.
TEST(TeamCheckin, ACheckInAnswersOnlyOnceItsOutcomeIsSettled) {
    enum class Fault { HeldSaveLands, SaveStillHeld, StagedBlobKept };
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {
        {"the held save lands while it is being fenced", Fault::HeldSaveLands},
        {"the held save is still on its way", Fault::SaveStillHeld},
        {"the save refused, the staged blob not deleted", Fault::StagedBlobKept},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
        FaultProxy proxy;
        auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), impatient_timing(1));
        ann->conn->client().trust_conditions();
        ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
        test::write_text(ann->ws() / "plan.txt", "Ann's v2");
        std::thread meanwhile;
        if (k.fault == Fault::StagedBlobKept) {
            proxy.add(FaultRule::status_only(503).only("PUT").at(store::kManifestKey).times(4));
            proxy.add(
                FaultRule::status_only(500).only("DELETE").at(store::kStagingPrefix).forever());
        } else {
            proxy.add(held_answer_lost().only("PUT").at(store::kManifestKey));
            proxy.add(FaultRule::delay(400ms)
                          .answering(503, "")
                          .only("PUT")
                          .at(store::kManifestKey)
                          .times(3));
        }
        if (k.fault == Fault::HeldSaveLands) {
            // Let go while the last re-save waits for its answer.
            meanwhile = std::thread([&] {
                for (int i = 0; i < 3000 && requests_seen(proxy, "PUT", store::kManifestKey) < 4;
                     ++i) {
                    std::this_thread::sleep_for(5ms);
                }
                proxy.release();
            });
        }
        auto r = checkin_file(*ann->conn, id, std::nullopt);
        if (meanwhile.joinable()) {
            meanwhile.join();
        }
        const std::string listed = k.fault == Fault::HeldSaveLands ? "Ann's v2" : "v1";
        if (k.fault == Fault::HeldSaveLands) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
        } else {
            ASSERT_FALSE(r.has_value());
            proxy.release();
            if (k.fault == Fault::SaveStillHeld) {
                EXPECT_EQ(forwarded_status(proxy, "PUT", store::kManifestKey), 412);
            }
            EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 1u);
        }
        expect_every_file_opens(*bob->conn);
        auto copy = download_copy_file(*bob->conn, id);
        ASSERT_TRUE(copy.has_value()) << copy.error().display();
        EXPECT_EQ(test::read_text(*copy), listed);
        EXPECT_EQ(staged_objects(*bob->conn), k.fault == Fault::StagedBlobKept ? 2u : 0u);
    }
}

// A collection repairs what a killed check-in left (the listed v1 only in a kept blob) while Ann
// commits v3: whether its reads of the blobs are slow or its copy into place is held until after
// her check-in, v3 stays the file's content.
TEST(TeamCheckin, ARepairThatIsSlowOrLateLeavesANewerVersion) {
    for (const bool copy_held : {false, true}) {
        SCOPED_TRACE(copy_held ? "repair copy held" : "blob reads slowed");
        const std::string bucket = test::create_test_bucket();
        auto bob = test::make_user(bucket, "Bob");
        const std::string content(20'000, 'a');
        const std::string id = test::seed_file(*bob->conn, "plan.txt", content);
        const std::string blob = store::blob_object_key(id);
        FaultProxy failing;
        auto ann =
            test::make_user(bucket, "Ann", failing.endpoint(), test::single_attempt_timing());
        fail_between_copy_and_save(failing, *ann, id);
        ASSERT_EQ(staged_objects(*bob->conn), 1u);
        FaultProxy proxy;
        auto collector = test::make_user(bucket, "Bob", proxy.endpoint(), impatient_timing(1),
                                         ahead_by(maintenance::kOrphanGraceSeconds + 1));
        if (copy_held) {
            proxy.add(held_answer_lost().only("PUT").at(blob));
        } else {
            proxy.add(FaultRule::trickle_body(100ms).only("GET").at(store::kStagingPrefix));
        }
        auto collecting = std::async(
            std::launch::async, [&] { return maintenance::garbage_collect(*collector->conn); });
        if (copy_held) {
            wait_until_held(proxy);
        } else {
            for (int i = 0; i < 3000 && !sent(proxy, "GET", store::kStagingPrefix); ++i) {
                std::this_thread::sleep_for(5ms);
            }
        }
        session::Connection restarted(test::make_client(test::moto_endpoint(), bucket),
                                      test::test_key(), "Ann", ann->ws(), 24, false);
        store::TransactionTiming waits;
        waits.busy_wait.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        restarted.set_transaction_timing(waits);
        test::write_text(ann->ws() / "plan.txt", "Ann's v3");
        auto v3 = checkin_file(restarted, id, std::nullopt);
        ASSERT_TRUE(v3.has_value()) << v3.error().display();
        proxy.release();
        (void)collecting.get();
        if (copy_held) {
            EXPECT_EQ(forwarded_status(proxy, "PUT", blob), 404);
        }
        const store::FileEntry listed = test::manifest_of(*bob->conn).files.at(id);
        EXPECT_EQ(listed.checksum_sha256, store::sha256_hex("Ann's v3"));
        expect_every_file_opens(*bob->conn);
        EXPECT_EQ(staged_objects(*bob->conn), 0u);
    }
}

// A stale manifest lock is in the bucket and every read of it fails for minutes, from the judging
// read on or only once the takeover has written it: a move and an upload answer with that storage
// failure within the wait (its budget and one attempt), not busy and not never, and take nothing
// over that they could not read.
TEST(TeamCheckin, WritersAnswerWithinTheWaitWhileLockReadsFail) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
    const std::string zeds = store::manifest_lock_body(
        *util::add_seconds(util::system_now(), -3600), "Zed", store::new_lock_token());
    using Command = std::function<std::expected<void, store::AppError>(test::User&)>;
    const std::pair<const char*, Command> commands[] = {
        {"move", [&](test::User& u) { return move_file(*u.conn, id, "archive"); }},
        {"upload",
         [&](test::User& u) -> std::expected<void, store::AppError> {
             const std::string local = (u.home.path() / "notes.txt").string();
             test::write_text(local, "notes");
             VARNHOLT_TRY(upload::upload_file(*u.conn, local, ""));
             return {};
         }},
    };
    for (const bool judged : {false, true}) {
        for (const auto& [name, command] : commands) {
            SCOPED_TRACE(std::string(name) + (judged ? ", read-backs fail" : ", every read fails"));
            FaultProxy proxy;
            store::S3Timing slow = impatient_timing(1);
            slow.attempt_timeout = 5'000ms;
            slow.stall_timeout = 5'000ms;
            slow.program_max_attempts = 3;
            auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), slow);
            store::TransactionTiming timing;
            timing.busy_wait.budget = 2'000ms;
            timing.busy_wait.sleep = [](std::chrono::milliseconds d) {
                std::this_thread::sleep_for(d);
            };
            ann->conn->set_transaction_timing(timing);
            if (judged) {
                proxy.add(FaultRule::pass().only("GET").at(store::kManifestLockKey));
            }
            proxy.add(FaultRule::delay(1000ms)
                          .answering(500, "")
                          .only("GET")
                          .at(store::kManifestLockKey)
                          .forever());
            ASSERT_TRUE(
                store::put_object(bob->conn->client(), store::kManifestLockKey, zeds, false));
            const auto started = std::chrono::steady_clock::now();
            auto r = command(*ann);
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_FALSE(r.has_value());
            const std::string text = r.error().display();
            EXPECT_TRUE(text.starts_with("manifest lock read transient error: ") ||
                        text.starts_with("S3 error: S3 operation failed: HTTP 500"))
                << text;
            // One attempt reads the lock back three times, each read three attempts of a second.
            EXPECT_LT(took, 25s);
            auto lock = store::get_object(bob->conn->client(), store::kManifestLockKey, 4096, 3);
            ASSERT_TRUE(lock.has_value());
            // Taken over only where it was read; never where the read failed.
            EXPECT_EQ(*lock == zeds, !judged);
        }
    }
    EXPECT_EQ(test::manifest_of(*bob->conn).files.size(), 1u);
    EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).folder, "");
}

// A proxy between Ann and a store that honours conditions answers one save 501. Her later save's
// answer is lost and its resend arrives after Bob, taking her lock over, has saved: it is still
// conditional, so neither change is lost.
TEST(TeamCheckin, AStray501LosesNoUpdate) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    const std::string a = test::seed_file(*bob->conn, "a.txt", "a");
    const std::string b = test::seed_file(*bob->conn, "b.txt", "b");
    const std::string c = test::seed_file(*bob->conn, "c.txt", "c");
    FaultProxy proxy;
    store::S3Timing timing = impatient_timing(2);
    timing.stall_timeout = 1000ms; // the held resend goes unanswered after a second
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), timing);
    ann->conn->client().trust_conditions();
    proxy.add(FaultRule::status_only(501).only("PUT").at(store::kManifestKey));
    ASSERT_TRUE(move_file(*ann->conn, a, "x"));

    proxy.add(FaultRule::lose_answer().only("PUT").at(store::kManifestKey));
    proxy.add(FaultRule::hold().only("PUT").at(store::kManifestKey));
    auto moving = std::async(std::launch::async, [&] { return move_file(*ann->conn, c, "z"); });
    wait_until_held(proxy);
    // Bob's clock runs a minute ahead: to him Ann's manifest lock is stale, as once her lease
    // has run out, and he takes it over.
    auto later_bob =
        test::make_user(bucket, "Bob", test::moto_endpoint(), test::patient_timing(), ahead_by(60));
    ASSERT_TRUE(move_file(*later_bob->conn, b, "y"));
    proxy.release();
    auto moved = moving.get();
    ASSERT_TRUE(moved.has_value()) << moved.error().display();

    const store::Manifest listed = test::manifest_of(*bob->conn);
    EXPECT_EQ(listed.files.at(a).folder, "x");
    EXPECT_EQ(listed.files.at(b).folder, "y");
    EXPECT_EQ(listed.files.at(c).folder, "z");
}

// Ann's save landed after her check-in had answered failure, and her content never reached the
// file's blob (it holds v1 still). Checking in again recognises the listed version as hers and
// answers success only with her content in place.
TEST(TeamCheckin, ACheckInRecognisedAsCommittedPutsItsContentInPlace) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
    auto ann = test::make_user(bucket, "Ann");
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", "Ann's v2");
    auto landed = session::with_manifest_transaction(
        *bob->conn, [&](store::Manifest& m) -> std::expected<void, store::AppError> {
            store::FileEntry& e = m.files.at(id);
            e.version = 2;
            e.size = std::string("Ann's v2").size();
            e.checksum_sha256 = store::sha256_hex("Ann's v2");
            e.uploaded_by = "Ann";
            return {};
        });
    ASSERT_TRUE(landed.has_value());

    auto r = checkin_file(*ann->conn, id, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
    expect_every_file_opens(*bob->conn);
    EXPECT_FALSE(test::stored_lock(*bob->conn, id).has_value());
    EXPECT_EQ(staged_objects(*bob->conn), 0u);
}

} // namespace
} // namespace varnholt::workflow
