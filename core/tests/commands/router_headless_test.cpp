// The headless command host driven through its standard input.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/headless.h"
#include "support/moto.h"

namespace varnholt::commands {
namespace {

using util::Json;

// mkdtemp replaces the trailing XXXXXX in place through home.data(), so the returned string names
// the folder it created. On failure the test is marked failed, but the unchanged template is still
// returned.
std::string temp_home() {
    std::string home = std::filesystem::temp_directory_path() / "varnholt-headless-XXXXXX";
    if (mkdtemp(home.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    return home;
}

// Each script line is one request. The blank line gets no reply, the "not json" line gets a reply
// with no id, and there is no request with id 9. The 15 lines minus the blank one give the 14
// reply lines checked below.
TEST(Headless, AnswersEveryRequestOfAScriptAndExitsAtTheEnd) {
    const std::string script = R"({"id":1,"cmd":"update_tray_menu","args":{"items":[]}}
{"id":2,"cmd":"no_such_command","args":{}}
{"id":3,"cmd":"cancel_upload"}

{"id":4,"cmd":"disconnect","args":null}
{"id":5,"cmd":"update_tray_menu","args":{"items":[{"file_id":"x"}]}}
not json
{"id":6}
{"id":7,"cmd":"update_tray_menu","args":[]}
{"id":8,"cmd":"load_saved_config"}
{"id":10,"cmd":"get_telemetry"}
{"id":11,"cmd":"set_telemetry","args":{"value":"on"}}
{"id":12,"cmd":"get_telemetry","args":{}}
{"id":13,"cmd":"set_telemetry","args":{"value":"ON"}}
{"id":14,"cmd":"set_telemetry","args":{}}
)";
    // A fresh machine: nothing saved, no consent chosen yet.
    const std::string home = temp_home();
    // HOME and XDG_CONFIG_HOME point into the temporary folder so that no real configuration is
    // read or written. The folder can be removed at once because the run's output has already been
    // captured.
    test::HeadlessRun run =
        test::run_headless(script, {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
    std::filesystem::remove_all(home);
    EXPECT_EQ(run.exit_status, 0);
    // None of these commands sends an event; only replies are written.
    EXPECT_TRUE(run.events.empty());
    auto reply = [&](std::int64_t id) { return util::json_compact(run.replies[id]); };
    EXPECT_EQ(reply(1), R"({"id":1,"ok":null})");
    // An unknown command still receives a reply under its own id, and the script carries on with
    // the next line.
    EXPECT_EQ(reply(2), R"({"id":2,"err":"Command no_such_command not found"})");
    EXPECT_EQ(reply(3),
              R"({"id":3,"err":"Not connected — please connect to your workspace first"})");
    EXPECT_EQ(reply(4), R"({"id":4,"ok":null})");
    EXPECT_EQ(
        reply(5),
        R"({"id":5,"err":"invalid args `items` for command `update_tray_menu`: missing field `name`"})");
    // A line that parses as JSON but lacks cmd keeps its id in the reply, which is why only the
    // non-JSON line ends up without one.
    EXPECT_EQ(reply(6), R"({"id":6,"err":"invalid request: missing field `cmd`"})");
    EXPECT_EQ(
        reply(7),
        R"({"id":7,"err":"invalid args for command `update_tray_menu`: invalid type: sequence, expected a map"})");
    // On a fresh home nothing is saved, so load_saved_config answers null rather than an error.
    EXPECT_EQ(reply(8), R"({"id":8,"ok":null})");
    // inline commands run one after the other, in the order of the script
    EXPECT_EQ(reply(10), R"({"id":10,"ok":""})");
    EXPECT_EQ(reply(11), R"({"id":11,"ok":null})");
    EXPECT_EQ(reply(12), R"({"id":12,"ok":"on"})");
    // Consent values are matched case-sensitively: "on" is accepted but "ON" is refused.
    EXPECT_EQ(reply(13), R"({"id":13,"err":"invalid consent value"})");
    EXPECT_EQ(
        reply(14),
        R"({"id":14,"err":"invalid args `value` for command `set_telemetry`: command set_telemetry missing required key value"})");
    // the line that is not JSON gets a reply without an id
    ASSERT_EQ(run.lines.size(), 14u);
    // Counts the replies whose id is null. Exactly one is expected, the reply to the non-JSON
    // line.
    int without_id = 0;
    for (const Json& line : run.lines)
        if (line["id"].is_null()) {
            ++without_id;
            EXPECT_TRUE(line["err"].get<std::string>().starts_with("invalid request: "));
        }
    EXPECT_EQ(without_id, 1);
}

// Runs a real session against a fresh test bucket. Setup saves the configuration and passphrase,
// both are read back, and a command succeeds while connected and is refused after disconnect.
TEST(Headless, AFreshMachineConnectsToABucketAndDisconnects) {
    const std::string home = temp_home();
    const std::string bucket = test::create_test_bucket();
    const Json storage = {{"endpoint", test::moto_endpoint()},
                          {"bucket", bucket},
                          {"access_key", test::kTestAccessKey},
                          {"secret_key", test::kTestSecretKey},
                          {"region", test::kTestRegion}};
    Json setup = storage;
    setup["passphrase"] = "correct horse battery staple";
    setup["display_name"] = "Ada";
    setup["default_lock_type"] = "timed";
    setup["default_ttl_hours"] = 2;
    {
        // The session is scoped so that the host process has finished before the configuration
        // file is checked and the home folder is removed.
        test::HeadlessSession host({"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
        ASSERT_TRUE(host.started());
        auto ok = [](std::int64_t id, Json value) { return Json{{"id", id}, {"ok", value}}; };
        EXPECT_EQ(host.request(1, "test_connection", {{"params", storage}}), ok(1, nullptr));
        EXPECT_EQ(host.request(2, "setup_bucket", {{"params", setup}}), ok(2, nullptr));
        Json saved = host.request(3, "load_saved_config")["ok"];
        EXPECT_EQ(saved["bucket"], bucket);
        EXPECT_EQ(saved["display_name"], "Ada");
        EXPECT_EQ(host.request(4, "load_saved_passphrase", {{"bucket", bucket}}),
                  ok(4, "correct horse battery staple"));
        EXPECT_EQ(host.request(5, "cancel_upload"), ok(5, nullptr));
        EXPECT_EQ(host.request(6, "disconnect"), ok(6, nullptr));
        EXPECT_EQ(
            host.request(7, "cancel_upload"),
            (Json{{"id", 7}, {"err", "Not connected — please connect to your workspace first"}}));
        // finish ends the input and returns the exit status. The seven requests must produce
        // exactly seven output lines, with no events mixed in.
        EXPECT_EQ(host.finish(), 0);
        EXPECT_EQ(host.lines().size(), 7u);
    }
    // The configuration written by setup_bucket must outlive the session, under HOME/.varnholt.
    EXPECT_TRUE(std::filesystem::exists(home + "/.varnholt/config.json"));
    std::filesystem::remove_all(home);
}

// With empty input the host exits at once with status 0 and prints nothing. An unrecognised value
// for --keychain makes it exit with status 2.
TEST(Headless, EmptyInputExitsAtOnceAndBadOptionsAreRefused) {
    test::HeadlessRun run = test::run_headless("");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(test::run_headless("", {}, {"--keychain=gnome"}).exit_status, 2);
}

} // namespace
} // namespace varnholt::commands
