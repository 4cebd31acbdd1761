// The command router on its own: argument refusals, failures as reply texts, inline and task
// commands side by side.
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_router.h"

namespace varnholt::commands {
namespace {

using namespace session;

using util::Json;

// Dispatches and waits for the one reply.
CommandResult call(Router& router, std::string_view name, std::string_view args) {
    // Works the same for inline and task commands. The future blocks until the callback fires,
    // whether that happens before dispatch returns or later on a worker thread.
    std::promise<CommandResult> done;
    auto reply = done.get_future();
    router.dispatch(name, args, [&done](CommandResult r) { done.set_value(std::move(r)); });
    return reply.get();
}

// Accepts any object that has a string member x and ignores the other members. A missing x or a
// non-string x returns the helper's error text unchanged.
std::expected<std::string, std::string> read_probe_params(const Json& obj) {
    auto x = util::json_member(obj, "x");
    if (!x)
        return std::unexpected(x.error());
    return util::json_string(**x);
}

// Maps an absent optional argument to JSON null, so the echo always has every key.
template <typename T> Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Reads one argument of every kind and echoes what it got.
CommandResult probe(const CommandArgs& a, std::atomic<int>& runs) {
    // The reads run in this fixed order, and the first refused one decides the reply. ++runs is
    // reached only when every read has been accepted, which the final check depends on.
    auto file_id = a.required_string("fileId");
    auto lock_type = a.optional_string("lockType");
    auto count = a.optional_i64("count");
    auto recursive = a.optional_bool("recursive");
    auto file_ids = a.optional_string_list("fileIds");
    auto params = a.optional_record<std::string>("params", "ProbeParams", read_probe_params);
    ++runs;
    return Json{{"fileId", file_id},
                {"lockType", or_null(lock_type)},
                {"count", or_null(count)},
                {"recursive", or_null(recursive)},
                {"fileIds", or_null(file_ids)},
                {"params", or_null(params)}};
}

// Runs each test twice, once with the command registered Inline and once as a Task, to show the
// two modes behave the same.
class RouterArgs : public testing::TestWithParam<Runs> {};

TEST_P(RouterArgs, RefusalsAndAcceptedValuesAreTheSameInlineAndAsTask) {
    std::atomic<int> runs = 0;
    CommandRouter router;
    router.add("probe", GetParam(), [&runs](const CommandArgs& a) { return probe(a, runs); });

    // Prefix shared by every refusal of fileId.
    const std::string invalid = "invalid args `fileId` for command `probe`: ";
    const std::string base =
        R"({"fileId":"a","lockType":null,"count":null,"recursive":null,"fileIds":null,"params":null})";
    // base with some members replaced by other JSON values
    auto with = [&](std::initializer_list<std::pair<const char*, const char*>> changes) {
        Json j = Json::parse(base);
        for (auto [key, value] : changes)
            j[key] = Json::parse(value);
        return util::json_compact(j);
    };
    struct Case {
        std::string name, args;
        std::expected<std::string, std::string> want; // ok: compact JSON; err: the reply text
    };
    // Shows that unknown members are ignored and that i64 accepts its exact bounds, while 2^63 is
    // refused. Floats are refused even when whole, with 1e3 shown as 1000.0. Empty argument text
    // behaves like {}, duplicate keys are refused, and command names must match exactly, including
    // case and spaces.
    const Case cases[] = {
        {"probe", R"({"fileId":"a"})", base},
        {"probe",
         R"({"fileId":"a","lockType":null,"count":null,"recursive":null,"fileIds":null,)"
         R"("params":null,"unread":[1,2]})",
         base},
        {"probe", R"({"fileId":"a","count":-9223372036854775808})",
         with({{"count", "-9223372036854775808"}})},
        {"probe", R"({"fileId":"a","count":9223372036854775807})",
         with({{"count", "9223372036854775807"}})},
        {"probe", R"({"fileId":"a","fileIds":[],"params":{"x":"v","y":1}})",
         with({{"fileIds", "[]"}, {"params", R"("v")"}})},
        {"probe", R"({"fileId":"é","lockType":"timed","recursive":false,"fileIds":["b","c"]})",
         with({{"fileId", R"("é")"},
               {"lockType", R"("timed")"},
               {"recursive", "false"},
               {"fileIds", R"(["b","c"])"}})},
        {"probe", "", std::unexpected(invalid + "command probe missing required key fileId")},
        {"probe", "{}", std::unexpected(invalid + "command probe missing required key fileId")},
        {"probe", R"({"fileId":null})",
         std::unexpected(invalid + "invalid type: null, expected a string")},
        {"probe", R"({"fileId":5})",
         std::unexpected(invalid + "invalid type: integer `5`, expected a string")},
        // the first argument in reading order decides
        {"probe", R"({"count":1.5})",
         std::unexpected(invalid + "command probe missing required key fileId")},
        {"probe", R"({"fileId":"a","count":1.5})",
         std::unexpected("invalid args `count` for command `probe`: invalid type: floating point "
                         "`1.5`, expected i64")},
        {"probe", R"({"fileId":"a","count":1e3})",
         std::unexpected("invalid args `count` for command `probe`: invalid type: floating point "
                         "`1000.0`, expected i64")},
        {"probe", R"({"fileId":"a","count":9223372036854775808})",
         std::unexpected("invalid args `count` for command `probe`: invalid value: integer "
                         "`9223372036854775808`, expected i64")},
        {"probe", R"({"fileId":"a","count":"3"})",
         std::unexpected(
             R"(invalid args `count` for command `probe`: invalid type: string "3", expected i64)")},
        {"probe", R"({"fileId":"a","recursive":"yes"})",
         std::unexpected(
             R"(invalid args `recursive` for command `probe`: invalid type: string "yes", expected a boolean)")},
        {"probe", R"({"fileId":"a","fileIds":["b",1]})",
         std::unexpected("invalid args `fileIds` for command `probe`: invalid type: integer `1`, "
                         "expected a string")},
        {"probe", R"({"fileId":"a","fileIds":"b"})",
         std::unexpected(
             R"(invalid args `fileIds` for command `probe`: invalid type: string "b", expected a sequence)")},
        {"probe", R"({"fileId":"a","params":"x"})",
         std::unexpected(
             R"(invalid args `params` for command `probe`: invalid type: string "x", expected struct ProbeParams)")},
        {"probe", R"({"fileId":"a","params":{}})",
         std::unexpected("invalid args `params` for command `probe`: missing field `x`")},
        {"probe", "[1]",
         std::unexpected(
             "invalid args for command `probe`: invalid type: sequence, expected a map")},
        {"probe", R"({"fileId":"a","fileId":"b"})",
         std::unexpected("invalid args for command `probe`: duplicate field `fileId`")},
        {"Probe", "{}", std::unexpected("Command Probe not found")},
        {"probe ", "{}", std::unexpected("Command probe  not found")},
        {"", "{}", std::unexpected("Command  not found")},
    };
    // Counts the cases that should reach the body, for comparison with runs at the end.
    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        CommandResult got = call(router, c.name, c.args);
        if (c.want) {
            ++accepted;
            // On an unexpected failure, the error text is printed so the trace shows why.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(util::json_compact(*got), *c.want);
        } else {
            ASSERT_FALSE(got.has_value()) << util::json_compact(*got);
            EXPECT_EQ(got.error(), c.want.error());
        }
    }
    // A refused argument never reaches the body.
    EXPECT_EQ(runs.load(), accepted);
}

// Maps each kind of body failure to its reply. A returned error keeps its text, a std::exception
// gives its what(), any other thrown value becomes "command <name> failed", and an exception from
// a record reader surfaces as that reader's message.
TEST_P(RouterArgs, EveryFailureOfABodyBecomesItsReplyText) {
    CommandRouter router;
    router.add("says_no", GetParam(), [](const CommandArgs&) -> CommandResult {
        return std::unexpected("File is already locked");
    });
    router.add("throws", GetParam(), [](const CommandArgs&) -> CommandResult {
        throw std::runtime_error("disk on fire");
    });
    router.add("throws_other", GetParam(), [](const CommandArgs&) -> CommandResult { throw 42; });
    router.add("record_throws", GetParam(), [](const CommandArgs& a) -> CommandResult {
        a.required_record<int>("params", "Thrower",
                               [](const Json&) -> std::expected<int, std::string> {
                                   throw std::logic_error("reader broke");
                               });
        return Json(nullptr);
    });

    EXPECT_EQ(call(router, "says_no", "{}").error(), "File is already locked");
    EXPECT_EQ(call(router, "throws", "{}").error(), "disk on fire");
    EXPECT_EQ(call(router, "throws_other", "{}").error(), "command throws_other failed");
    EXPECT_EQ(call(router, "record_throws", R"({"params":{}})").error(), "reader broke");
}

// The name generator labels the instances Inline and Task in the test output.
INSTANTIATE_TEST_SUITE_P(Router, RouterArgs, testing::Values(Runs::Inline, Runs::Task),
                         [](const auto& info) {
                             return info.param == Runs::Inline ? "Inline" : "Task";
                         });

// A task blocked on a gate must not hold up other work. Inline commands still answer on the
// caller's thread, and another task gets a different thread.
TEST(Router, InlineAndOtherTasksAnswerWhileATaskIsBlocked) {
    std::promise<void> started, release;
    std::shared_future<void> gate = release.get_future().share();
    CommandRouter router;
    router.add("slow", Runs::Task, [&](const CommandArgs&) -> CommandResult {
        started.set_value();
        gate.wait();
        return Json("slow done");
    });
    router.add("quick", Runs::Inline, [](const CommandArgs&) -> CommandResult {
        return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    });
    router.add("other_task", Runs::Task, [](const CommandArgs&) -> CommandResult {
        return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    });

    std::promise<CommandResult> slow_reply;
    auto slow = slow_reply.get_future();
    router.dispatch("slow", "{}", [&](CommandResult r) { slow_reply.set_value(std::move(r)); });
    // Waiting until slow has started guarantees it is occupying a worker before the other commands
    // are dispatched.
    started.get_future().wait();

    // The inline command replies before dispatch returns, on the caller's thread.
    std::optional<CommandResult> quick;
    router.dispatch("quick", "{}", [&](CommandResult r) { quick = std::move(r); });
    ASSERT_TRUE(quick.has_value());
    // Both quick and other_task return a hash of their thread id, so the test can tell which
    // thread ran them.
    const auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
    EXPECT_EQ(**quick, Json(here));

    // Another task gets a worker of its own and replies while "slow" still waits.
    CommandResult other = call(router, "other_task", "{}");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, Json(here));

    // Opening the gate lets slow finish. Its reply must still arrive intact after the other
    // commands were served.
    release.set_value();
    EXPECT_EQ(slow.get().value(), Json("slow done"));
}

} // namespace
} // namespace varnholt::commands
