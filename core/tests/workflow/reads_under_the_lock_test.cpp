// Reads made under the manifest lock that the store leaves unanswered, or answers only after the
// attempt gave up, against every writing command: each answers within its wait plus an attempt or
// two (not the minutes that every layer's retries of such a read add up to), with the store's
// time-out text, never the busy text; and what is listed afterwards reads back for a teammate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/layout.h"
#include "store/manifest_lock.h"
#include "support/fault_proxy.h"
#include "upload/upload_file.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/lifecycle_support.h"

namespace varnholt::workflow {
namespace {

using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

enum class Read { ManifestFetch, LockReadOfRelease, BlobLookOfCheckin };
enum class Late { Unanswered, AfterTheAttempt };
enum class Command { Upload, Move, Delete, Checkin };

const char* read_name(Read r) {
    switch (r) {
    case Read::ManifestFetch:
        return "the manifest fetch";
    case Read::LockReadOfRelease:
        return "the lock read of the release";
    case Read::BlobLookOfCheckin:
        return "the check-in's look at the listed blob";
    }
    return "?";
}

const char* command_name(Command c) {
    switch (c) {
    case Command::Upload:
        return "upload";
    case Command::Move:
        return "move";
    case Command::Delete:
        return "delete";
    case Command::Checkin:
        return "check-in";
    }
    return "?";
}

// Enough attempts that the retries of one such read, unbounded, take far longer than the bound.
store::S3Timing slow_read_timing() {
    store::S3Timing t = test::patient_timing();
    t.attempt_timeout = 2'000ms;
    t.operation_timeout = 60'000ms;
    t.client_max_attempts = 6;
    t.program_max_attempts = 3;
    return t;
}

store::TransactionTiming short_transactions() {
    store::TransactionTiming t;
    // Room for a check-in's whole commit under the lock on a machine slowed by a sanitizer and a
    // parallel run (one second was seen to run out there); still far inside the bound below.
    t.save_margin = 2'500ms;
    t.acquire_limit = 2'000ms;
    t.busy_wait.budget = 2'000ms;
    return t;
}

FaultRule late(Late how) {
    return how == Late::Unanswered ? FaultRule::hang() : FaultRule::delay(4'000ms);
}

// The rule for the read.
FaultRule aimed(Read read, Late how, const std::string& id) {
    FaultRule rule = late(how).forever();
    switch (read) {
    case Read::ManifestFetch:
        rule.only("GET").at(store::kManifestKey).carrying("if-none-match");
        break;
    case Read::LockReadOfRelease:
        rule.only("GET").at(store::kManifestLockKey);
        break;
    case Read::BlobLookOfCheckin:
        rule.only("HEAD").at(store::blob_object_key(id));
        break;
    }
    return rule;
}

TEST(ReadsUnderTheLock, EveryWritingCommandAnswersInTime) {
    for (Read read : {Read::ManifestFetch, Read::LockReadOfRelease, Read::BlobLookOfCheckin}) {
        for (Late how : {Late::Unanswered, Late::AfterTheAttempt}) {
            for (Command command :
                 {Command::Upload, Command::Move, Command::Delete, Command::Checkin}) {
                if (read == Read::BlobLookOfCheckin && command != Command::Checkin) {
                    continue;
                }
                SCOPED_TRACE(std::string(read_name(read)) + ", " +
                             (how == Late::Unanswered ? "unanswered" : "answered too late") + ", " +
                             command_name(command));
                const std::string bucket = test::create_test_bucket();
                auto bob = test::make_user(bucket, "Bob");
                const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
                FaultProxy proxy;
                auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), slow_read_timing());
                ann->conn->client().trust_conditions();
                ann->conn->set_transaction_timing(short_transactions());
                const auto upload_path = ann->home.path() / "notes.txt";
                test::write_text(upload_path, "notes");
                if (command == Command::Checkin) {
                    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
                    test::write_text(ann->ws() / "plan.txt", "Ann's v2");
                }
                // Upload and check-in fetch before they take the lock, move and delete only under
                // it: either way the fetch under the lock is the one that asks whether the
                // manifest changed since.
                if (command == Command::Upload || command == Command::Checkin) {
                    ann->conn->manifest_cache().clear();
                } else {
                    ASSERT_TRUE(store::fetch_manifest(ann->conn->workspace()));
                }
                proxy.add(aimed(read, how, id));

                const auto started = std::chrono::steady_clock::now();
                std::expected<void, store::AppError> r;
                switch (command) {
                case Command::Upload: {
                    auto up = upload::upload_file(*ann->conn, upload_path.string(), "");
                    r = up ? std::expected<void, store::AppError>() : std::unexpected(up.error());
                    break;
                }
                case Command::Move:
                    r = move_file(*ann->conn, id, "archive");
                    break;
                case Command::Delete:
                    r = delete_file(*ann->conn, id);
                    break;
                case Command::Checkin: {
                    auto in = checkin_file(*ann->conn, id, std::nullopt);
                    r = in ? std::expected<void, store::AppError>() : std::unexpected(in.error());
                    break;
                }
                }
                const auto took = std::chrono::steady_clock::now() - started;
                // The lease and an attempt add up to about five seconds; the retries of one of
                // these reads, unbounded, to twelve or more.
                EXPECT_LT(took, 9s);
                const std::string text = r ? std::string() : r.error().display();
                EXPECT_NE(text, store::kManifestLockHeldText);
                if (read == Read::LockReadOfRelease) {
                    // The release reads no answer: the change stands, the lock goes stale.
                    EXPECT_TRUE(r.has_value()) << text;
                } else if (!r) {
                    EXPECT_NE(text.find("Connection timed out"), std::string::npos) << text;
                }

                // What is listed reads back for a teammate.
                proxy.release();
                (void)store::delete_object(bob->conn->client(), store::kManifestLockKey);
                test::expect_every_file_opens(*bob->conn);
                const store::Manifest listed = test::manifest_of(*bob->conn);
                if (r) {
                    switch (command) {
                    case Command::Upload:
                        EXPECT_EQ(listed.files.size(), 2u);
                        break;
                    case Command::Move:
                        EXPECT_EQ(listed.files.at(id).folder, "archive");
                        break;
                    case Command::Delete:
                        EXPECT_FALSE(listed.files.contains(id));
                        break;
                    case Command::Checkin:
                        EXPECT_EQ(listed.files.at(id).version, 2u);
                        break;
                    }
                } else if (command != Command::Checkin || text != kCheckinOutcomeUnknownText) {
                    // Refused: nothing of the change is listed.
                    EXPECT_EQ(listed.files.size(), 1u);
                    ASSERT_TRUE(listed.files.contains(id));
                    EXPECT_EQ(listed.files.at(id).version, 1u);
                    EXPECT_EQ(listed.files.at(id).folder, "");
                }
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

} // namespace
} // namespace varnholt::workflow
