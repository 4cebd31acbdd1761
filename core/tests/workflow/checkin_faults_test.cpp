// Every request of a check-in, each with every fault the network or the store can give it, and the
// pairs of faults that matter, through the fault proxy with short limits. After each row: every
// listed version reads back for a teammate and from the file's blob alone once the row's requests
// have all landed; the answer agrees with what is listed; nothing of Ann's lands after her lock
// is gone (Bob's next version survives it); the check-in answered within its bound.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/garbage_collect.h"
#include "store/layout.h"
#include "store/manifest_lock.h"
#include "support/fault_proxy.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/readonly_copy.h"

namespace varnholt::workflow {
namespace {

using namespace std::chrono_literals;
using test::FaultProxy;
using test::FaultRule;

enum class Step {
    Stage,
    CopyAside,
    CopyIntoPlace,
    Save,
    Fence,
    CopyBack,
    StagedDelete,
    PreviousDelete,
    LockRelease
};
enum class Fault { AnswerLost, HeldLate, Window503, Refused403, NotImplemented501, Killed };

const char* fault_name(Fault f) {
    switch (f) {
    case Fault::AnswerLost:
        return "answer lost";
    case Fault::HeldLate:
        return "held past the attempt limit, delivered late";
    case Fault::Window503:
        return "503 for a while";
    case Fault::Refused403:
        return "403";
    case Fault::NotImplemented501:
        return "501";
    case Fault::Killed:
        return "program killed";
    }
    return "?";
}

// Which requests a step is: method, a part of the target, a header it carries.
struct Target {
    std::string method;
    std::string part;
    std::string header;
};

Target target_of(Step step, const std::string& id) {
    const std::string blob = store::blob_object_key(id);
    switch (step) {
    case Step::Stage:
        return {"PUT", store::kStagingPrefix, ""};
    case Step::CopyAside:
        return {"PUT", "-previous", "x-amz-copy-source"};
    case Step::CopyIntoPlace:
    case Step::CopyBack:
        return {"PUT", blob, "x-amz-copy-source"};
    case Step::Save:
    case Step::Fence:
        return {"PUT", store::kManifestKey, ""};
    case Step::StagedDelete:
        return {"DELETE", store::kStagingPrefix, ""};
    case Step::PreviousDelete:
        return {"DELETE", "-previous", ""};
    case Step::LockRelease:
        return {"DELETE", store::lock_object_key(id), ""};
    }
    return {};
}

FaultRule aimed(FaultRule rule, const Target& t) {
    rule.only(t.method).at(t.part);
    if (!t.header.empty()) {
        rule.carrying(t.header);
    }
    return rule;
}

constexpr std::chrono::milliseconds kLostAfter = 300ms;

// The rules that bring the check-in to the step: the fence follows a save whose first attempt
// went unanswered and whose resend was refused; the copy back follows saves that were refused.
void lead_to(FaultProxy& proxy, Step step, const std::string& id) {
    const Target save = target_of(Step::Save, id);
    if (step == Step::Fence) {
        proxy.add(aimed(FaultRule::hold().answer_lost_after(kLostAfter), save));
        proxy.add(
            aimed(FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate."), save));
    } else if (step == Step::CopyBack) {
        proxy.add(aimed(FaultRule::s3_error(403, "AccessDenied", "Access Denied").forever(), save));
        proxy.add(aimed(FaultRule::pass(), target_of(Step::CopyIntoPlace, id)));
    }
}

const Step kOrder[] = {Step::Stage,        Step::CopyAside,      Step::CopyIntoPlace,
                       Step::Save,         Step::Fence,          Step::CopyBack,
                       Step::StagedDelete, Step::PreviousDelete, Step::LockRelease};

void add_fault(FaultProxy& proxy, Step step, Fault fault, const std::string& id) {
    const Target t = target_of(step, id);
    switch (fault) {
    case Fault::AnswerLost:
        proxy.add(aimed(FaultRule::lose_answer(), t));
        return;
    case Fault::HeldLate:
        proxy.add(aimed(FaultRule::hold().answer_lost_after(kLostAfter), t));
        return;
    case Fault::Window503:
        proxy.add(aimed(
            FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.").times(3), t));
        return;
    case Fault::Refused403:
        proxy.add(aimed(FaultRule::s3_error(403, "AccessDenied", "Access Denied").forever(), t));
        return;
    case Fault::NotImplemented501:
        proxy.add(aimed(FaultRule::s3_error(501, "NotImplemented",
                                            "A header you provided implies functionality that "
                                            "is not implemented")
                            .forever(),
                        t));
        return;
    case Fault::Killed:
        // From this request on nothing of the check-in reaches the store.
        bool from_here = false;
        for (Step later : kOrder) {
            from_here = from_here || later == step;
            if (from_here) {
                proxy.add(aimed(FaultRule::close().forever(), target_of(later, id)));
            }
        }
        return;
    }
}

store::S3Timing short_timing() {
    store::S3Timing t = test::patient_timing();
    t.attempt_timeout = 10'000ms; // held answers are lost by the proxy, not by a loaded moto
    t.client_max_attempts = 2;
    t.program_max_attempts = 1;
    return t;
}

store::TransactionTiming short_transactions() {
    store::TransactionTiming t;
    t.save_margin = 6'000ms;
    t.acquire_limit = 6'000ms;
    t.busy_wait.budget = 2'000ms;
    return t;
}

// What a version of the file holds.
const std::map<std::uint32_t, std::string> kContent = {{1, "v1"}, {2, "Ann's v2"}, {3, "Bob's v3"}};

// Every request the proxy held is let go and has reached the store (or been dropped).
void deliver_held(FaultProxy& proxy) {
    proxy.release();
    for (int i = 0; i < 500; ++i) {
        bool pending = !proxy.held().empty();
        if (!pending) {
            break;
        }
        proxy.release();
        std::this_thread::sleep_for(10ms);
    }
    // A released request is forwarded on its own thread: give it time to land.
    std::this_thread::sleep_for(200ms);
}

// The listed version reads back for a teammate; with `blob_alone`, from the file's blob alone too,
// as a peer reads it. Where a check-in left its state unsettled (a copy back the store refuses),
// the blob alone may hold the other version until the member's next check-in settles it.
void expect_readable(const session::Connection& reader, const std::string& id, bool blob_alone) {
    const store::Manifest listed = test::manifest_of(reader);
    const std::uint32_t version = listed.files.at(id).version;
    if (blob_alone) {
        test::expect_every_file_opens(reader);
    }
    auto copy = download_copy_file(reader, id);
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    EXPECT_EQ(test::read_text(*copy), kContent.at(version));
}

bool says_committed(const std::string& text) {
    return text.starts_with("Version 2 was checked in");
}

// Sets a row's faults up; a thread it returns (if joinable) is joined once the check-in answered.
using Arrange =
    std::function<std::thread(FaultProxy&, const std::string& id, const session::Connection& bob)>;

// One row: Ann checks in "Ann's v2" over "v1" with the row's faults; Bob, where her lock is gone,
// checks in "Bob's v3"; then every held request lands. `expected` (when given) is Ann's answer.
void run_row(const Arrange& arrange, bool copy_back_refused,
             const std::optional<std::string>& expected = std::nullopt) {
    const std::string bucket = test::create_test_bucket();
    auto bob = test::make_user(bucket, "Bob");
    const std::string id = test::seed_file(*bob->conn, "plan.txt", "v1");
    FaultProxy proxy;
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), short_timing());
    ann->conn->client().trust_conditions();
    ann->conn->set_transaction_timing(short_transactions());
    ASSERT_TRUE(checkout_file(*ann->conn, id, std::nullopt));
    test::write_text(ann->ws() / "plan.txt", kContent.at(2));
    std::thread meanwhile = arrange(proxy, id, *bob->conn);

    const auto started = std::chrono::steady_clock::now();
    auto r = checkin_file(*ann->conn, id, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    if (meanwhile.joinable()) {
        meanwhile.join();
    }
    // The limits above add up to seconds; the bound is far from a loaded machine's reach and far
    // below the minutes that unbounded waits took.
    EXPECT_LT(took, 60s);
    const std::string text = r ? std::string() : r.error().display();
    if (expected) {
        EXPECT_EQ(text, *expected);
    }
    EXPECT_NE(text, store::kManifestLockHeldText) << "her own commit was never refused as busy";
    (void)store::delete_object(bob->conn->client(), store::kManifestLockKey); // Zed's, if any

    auto lock = test::stored_lock(*bob->conn, id);
    const bool kept = lock && lock->locked_by == "Ann";
    if (r) {
        EXPECT_FALSE(kept);
    } else {
        EXPECT_TRUE(kept) << text;
        EXPECT_EQ(test::read_text(ann->ws() / "plan.txt"), kContent.at(2));
    }
    const std::uint32_t listed_now = test::manifest_of(*bob->conn).files.at(id).version;
    if (r || says_committed(text)) {
        EXPECT_EQ(listed_now, 2u) << text;
    } else if (text != kCheckinOutcomeUnknownText) {
        EXPECT_EQ(listed_now, 1u) << text;
    }

    bool bobs = false;
    if (!kept) {
        auto path = checkout_file(*bob->conn, id, std::nullopt);
        ASSERT_TRUE(path.has_value()) << path.error().display();
        test::write_text(*path, kContent.at(3));
        auto in = checkin_file(*bob->conn, id, std::nullopt);
        ASSERT_TRUE(in.has_value()) << in.error().display();
        bobs = true;
    }
    deliver_held(proxy);
    if (bobs) {
        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 3u);
    }
    expect_readable(*bob->conn, id, !copy_back_refused);

    // Ann, her program started again, checks in once more where her lock stayed: that settles
    // whatever was left.
    if (kept) {
        session::Connection restarted(test::make_client(test::moto_endpoint(), bucket),
                                      test::test_key(), "Ann", ann->ws(), 24, false);
        auto again = checkin_file(restarted, id, std::nullopt);
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_EQ(test::manifest_of(*bob->conn).files.at(id).version, 2u);
        EXPECT_FALSE(test::stored_lock(*bob->conn, id).has_value());
        expect_readable(*bob->conn, id, true);
    }
    // Collection, once leftovers are old enough, repairs from them and then removes them all.
    auto later = test::make_user(bucket, "Bob", test::moto_endpoint(), test::patient_timing(), [] {
        return *util::add_seconds(util::system_now(), maintenance::kOrphanGraceSeconds + 1);
    });
    ASSERT_TRUE(maintenance::garbage_collect(*later->conn));
    EXPECT_EQ(test::staged_objects(*bob->conn), 0u);
    expect_readable(*bob->conn, id, true);
}

class CheckinFaults : public ::testing::TestWithParam<Step> {};

TEST_P(CheckinFaults, EveryFaultOnTheRequest) {
    for (Fault fault : {Fault::AnswerLost, Fault::HeldLate, Fault::Window503, Fault::Refused403,
                        Fault::NotImplemented501, Fault::Killed}) {
        SCOPED_TRACE(fault_name(fault));
        const Step step = GetParam();
        // A copy back the store keeps refusing leaves the blob alone unsettled until the next
        // check-in.
        const bool copy_back_refused = step == Step::CopyBack && fault != Fault::AnswerLost &&
                                       fault != Fault::HeldLate && fault != Fault::Window503;
        run_row(
            [&](FaultProxy& proxy, const std::string& id, const session::Connection&) {
                lead_to(proxy, step, id);
                add_fault(proxy, step, fault, id);
                return std::thread();
            },
            copy_back_refused);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The pairs of faults that matter.
TEST(CheckinFaults, PairsThatMatter) {
    const auto held = [] { return FaultRule::hold().answer_lost_after(kLostAfter); };
    const auto wait_until_held = [](const FaultProxy& proxy) {
        for (int i = 0; i < 3000 && proxy.held().empty(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
    };
    {
        SCOPED_TRACE("a held save, 503 on every resend and on the fence");
        run_row(
            [&](FaultProxy& proxy, const std::string& id, const session::Connection&) {
                const Target save = target_of(Step::Save, id);
                proxy.add(aimed(held(), save));
                proxy.add(aimed(
                    FaultRule::s3_error(503, "SlowDown", "Reduce your request rate.").forever(),
                    save));
                return std::thread();
            },
            false, std::string(kCheckinOutcomeUnknownText));
    }
    {
        SCOPED_TRACE("a held save while another member holds the workspace");
        run_row(
            [&](FaultProxy& proxy, const std::string& id, const session::Connection& bob) {
                const Target save = target_of(Step::Save, id);
                proxy.add(aimed(held(), save));
                proxy.add(aimed(FaultRule::s3_error(403, "AccessDenied", "Access Denied").forever(),
                                save));
                return std::thread([&proxy, &bob, wait_until_held] {
                    wait_until_held(proxy);
                    test::hold_manifest_lock(bob); // Zed takes the workspace meanwhile
                });
            },
            false, std::string(kCheckinOutcomeUnknownText));
    }
    {
        SCOPED_TRACE("a held copy into place whose source delete is refused, then Bob's turn");
        run_row(
            [&](FaultProxy& proxy, const std::string& id, const session::Connection&) {
                proxy.add(aimed(held(), target_of(Step::CopyIntoPlace, id)));
                proxy.add(aimed(FaultRule::s3_error(403, "AccessDenied", "Access Denied").forever(),
                                target_of(Step::StagedDelete, id)));
                return std::thread();
            },
            false, fmt::format(fmt::runtime(kCheckedInCopyPendingText), 2));
    }
}

std::string step_name(const ::testing::TestParamInfo<Step>& info) {
    static const char* const kNames[] = {"Stage",        "CopyAside",      "CopyIntoPlace",
                                         "Save",         "Fence",          "CopyBack",
                                         "StagedDelete", "PreviousDelete", "LockRelease"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Requests, CheckinFaults, ::testing::ValuesIn(kOrder), step_name);

} // namespace
} // namespace varnholt::workflow
