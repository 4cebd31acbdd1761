// The command set through the headless host against s3rver, a second S3 implementation with
// XML, ETag, listing and error habits of its own, as two members of one workspace use it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "store/conditional_write_probe.h"
#include "store/layout.h"
#include "store/lock_records.h"
#include "support/headless.h"
#include "support/moto.h"
#include "support/s3rver.h"
#include "util/time.h"

namespace varnholt::session {
namespace {

namespace fs = std::filesystem;
using util::Json;

// mkdtemp replaces the trailing XXXXXX in place, so the template must be a mutable string. On
// failure a test failure is recorded, but the unreplaced path is still returned.
fs::path temp_dir() {
    std::string dir = fs::temp_directory_path() / "varnholt-second-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    return dir;
}

// Creates the parent directories first, so nested inputs such as in/batch/a.txt take one call.
// Returns the path as a string for use in command arguments.
std::string write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// Reads the whole file in binary, so downloaded content compares byte for byte.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Finds a listed file by its file_id. A missing row records a failure and yields an empty object,
// so the field checks that follow fail instead of throwing.
Json row_of(const Json& rows, const std::string& id) {
    for (const Json& row : rows)
        if (row["file_id"] == id)
            return row;
    ADD_FAILURE() << "no row for " << id << " in " << rows.dump();
    return Json::object();
}

TEST(SecondServer, TheCommandSetRunsAgainstS3rver) {
    // Both members' homes, inputs and the backup live under this one root, which is removed at the
    // end.
    const fs::path root = temp_dir();
    const std::string bucket = test::create_s3rver_bucket();
    const Json storage = {{"endpoint", test::s3rver_endpoint()},
                          {"bucket", bucket},
                          {"access_key", test::kS3rverAccessKey},
                          {"secret_key", test::kS3rverSecretKey},
                          {"region", test::kTestRegion}};
    // setup_bucket arguments for one member: the shared storage fields plus a passphrase, the
    // display name, timed locks of 8 hours by default, and a workspace folder under that member's
    // directory.
    const auto setup = [&](const char* name) {
        Json params = storage;
        params["passphrase"] = "correct horse battery staple";
        params["display_name"] = name;
        params["default_lock_type"] = "timed";
        params["default_ttl_hours"] = 8;
        params["workspace_dir"] = (root / name / "work").string();
        return Json{{"params", params}};
    };
    // Writes config.json under the member's HOME, marking conditional writes as checked for this
    // endpoint and bucket. The setup_bucket steps that follow it succeed, while the one before it
    // was refused.
    const auto record_pass = [&](const char* name) {
        write_file(root / name / ".varnholt/config.json", Json{{"endpoint", storage["endpoint"]},
                                                               {"bucket", bucket},
                                                               {"conditional_writes_checked", true}}
                                                              .dump());
    };
    // Each session gets its own HOME and XDG_CONFIG_HOME under the root, so the two members keep
    // separate saved state.
    const auto session = [&](const char* name) {
        const fs::path home = root / name;
        fs::create_directories(home);
        return std::make_unique<test::HeadlessSession>(std::vector<std::string>{
            "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
    };
    auto ann = session("Ann");
    auto bob = session("Bob");
    ASSERT_TRUE(ann->started() && bob->started());
    const std::string plan = write_file(root / "in/plan.txt", "plan, first draft");
    write_file(root / "in/batch/a.txt", "alpha");
    write_file(root / "in/batch/b.txt", "beta");
    write_file(root / "in/tree/t.txt", "tree");
    // A client that talks to the bucket outside any session. It checks what the commands left
    // behind and plants objects for them to find.
    const store::S3Client direct = test::s3rver_client(bucket);

    // These ids are filled by the checks of earlier steps and read by the args of later ones, so
    // the steps must run in order.
    std::string plan_id;
    std::vector<std::string> batch_ids;
    // args is a function so it is evaluated only when its step runs, after earlier steps have
    // filled the ids. check receives the whole reply.
    struct Step {
        test::HeadlessSession* who;
        const char* cmd;
        std::function<Json()> args;
        std::function<void(const Json& reply)> check;
    };
    // Requires an ok member equal to expected. ok_is(nullptr) covers commands whose success
    // carries no value.
    const auto ok_is = [](Json expected) {
        return [expected](const Json& reply) {
            ASSERT_TRUE(reply.contains("ok")) << reply.dump();
            EXPECT_EQ(reply["ok"], expected);
        };
    };
    // Requires an ok member and hands only its value to the given check.
    const auto ok_that = [](std::function<void(const Json& value)> check) {
        return [check](const Json& reply) {
            ASSERT_TRUE(reply.contains("ok")) << reply.dump();
            check(reply["ok"]);
        };
    };
    // Wraps a fixed argument object for steps that need no earlier result.
    const auto args_are = [](Json args) { return [args] { return args; }; };
    const Step steps[] = {
        // The probe catches the service: it stores a write whose If-Match no version carries.
        {ann.get(), "test_connection", args_are({{"params", storage}}),
         [](const Json& reply) {
             EXPECT_EQ(reply.value("err", ""),
                       std::string("S3 operation failed: ") + store::kIgnoresIfMatchText);
         }},
        // Set-up runs it too, and stores nothing of the workspace.
        {ann.get(), "setup_bucket", [&] { return setup("Ann"); },
         [&](const Json& reply) {
             EXPECT_EQ(reply.value("err", ""),
                       std::string("S3 operation failed: ") + store::kIgnoresIfMatchText);
             // No salt object in the bucket shows that the refused set-up wrote nothing.
             EXPECT_EQ(store::head_object(direct, store::kSaltKey), false);
         }},
        // With a pass recorded for this endpoint and bucket (an earlier version of the service,
        // say), the command set runs on.
        {ann.get(), "setup_bucket",
         [&] {
             // The pass is recorded just before this step runs, so the first setup_bucket above
             // still met the probe.
             record_pass("Ann");
             return setup("Ann");
         },
         ok_is(nullptr)},
        {bob.get(), "setup_bucket",
         [&] {
             record_pass("Bob");
             return setup("Bob");
         },
         ok_is(nullptr)},
        {ann.get(), "upload_file", args_are({{"filePath", plan}}),
         ok_that([&](const Json& id) { plan_id = id.get<std::string>(); })},
        {ann.get(), "upload_files_batch",
         args_are({{"filePaths", {(root / "in/batch").string()}}, {"folder", "docs"}}),
         ok_that([&](const Json& ids) {
             // The batch folder holds two files. Their ids serve later for the planted stale lock
             // and for the delete.
             ASSERT_EQ(ids.size(), 2u);
             batch_ids = ids.get<std::vector<std::string>>();
         })},
        {ann.get(), "upload_folder",
         args_are({{"folderPath", (root / "in/tree").string()}, {"targetFolder", "tree"}}),
         ok_that([](const Json& ids) { EXPECT_EQ(ids.size(), 1u); })},
        {bob.get(), "list_folders", args_are(Json::object()), ok_is(Json::array({"docs", "tree"}))},
        {ann.get(), "checkout_file",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_is((root / "Ann/work/plan.txt").string())},
        {bob.get(), "list_files", args_are(Json::object()), ok_that([&](const Json& rows) {
             // Four files: the plan, the two batch files in docs and the tree file. The plan shows
             // as locked because of the other member's checkout.
             EXPECT_EQ(rows.size(), 4u);
             const Json row = row_of(rows, plan_id);
             EXPECT_EQ(row["status"], "LockedByOther");
             EXPECT_EQ(row["locked_by"], "Ann");
         })},
        {ann.get(), "check_modified_files",
         [&] {
             return Json{{"fileIds", {plan_id}}};
         },
         [&](const Json& reply) {
             // Right after checkout nothing counts as modified. The working copy is then
             // rewritten, so the next step sees a change.
             EXPECT_EQ(reply.value("ok", Json()), Json::array()) << reply.dump();
             write_file(root / "Ann/work/plan.txt", "plan, second draft");
         }},
        {ann.get(), "check_file_modified",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_is(true)},
        {ann.get(), "checkin_file",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_is(nullptr)},
        {bob.get(), "get_file_history",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_that([](const Json& lines) {
             // One checkout and one check-in give exactly two history lines, in that order.
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(lines[0]["action"], "locked");
             EXPECT_EQ(lines[1]["action"], "unlocked");
         })},
        {bob.get(), "download_copy_file",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_that([](const Json& path) {
             // The other member's copy holds the content that was checked in.
             EXPECT_EQ(read_file(path.get<std::string>()), "plan, second draft");
         })},
        {bob.get(), "move_file",
         [&] {
             // Moving into old is why the backup later holds the plan at old/plan.txt.
             return Json{{"fileId", plan_id}, {"newFolder", "old"}};
         },
         ok_is(nullptr)},
        {bob.get(), "checkout_file",
         [&] {
             return Json{{"fileId", plan_id}};
         },
         ok_is((root / "Bob/work/plan.txt").string())},
        {ann.get(), "force_unlock_file",
         [&] {
             // One member removes a lock the other member holds, giving a reason.
             return Json{{"fileId", plan_id}, {"reason", "Bob is away"}};
         },
         ok_is(nullptr)},
        // A lock forty days old, and a blob that no entry names, an hour old.
        {bob.get(), "cleanup_stale_locks",
         [&] {
             // Forty days is 40 × 86,400 = 3,456,000 seconds back from now. The lock is written
             // straight into the locks prefix, and the cleanup reply must count exactly one lock.
             const auto old = *util::add_seconds(util::system_now(), -40 * 86'400);
             const auto lock = store::new_indefinite_lock(batch_ids[0], "Zed", old);
             EXPECT_TRUE(store::put_object(direct, ".varnholt/locks/" + batch_ids[0] + ".lock",
                                           *store::lock_file_json(lock), false));
             return Json::object();
         },
         ok_is(1)},
        {ann.get(), "delete_file",
         [&] {
             return Json{{"fileId", batch_ids[1]}};
         },
         ok_is(nullptr)},
        {ann.get(), "garbage_collect",
         [&] {
             // The blob goes in directly with no manifest entry. The modification time of the file
             // s3rver keeps for it is set an hour back, and the collection reply must count
             // exactly one.
             const std::string orphan = ".varnholt/files/0123456789ab";
             EXPECT_TRUE(store::put_object(direct, orphan, "sealed once", false));
             fs::last_write_time(test::s3rver_object_file(bucket, orphan),
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
             return Json::object();
         },
         ok_is(1)},
        {ann.get(), "backup_all",
         [&] {
             return Json{{"backupDir", (root / "backup").string()}};
         },
         ok_that([&](const Json& reply) {
             // Four uploads less the deleted batch file leave three. The backup is a new folder
             // directly inside backupDir.
             EXPECT_EQ(reply["files"].size(), 3u) << reply.dump();
             const fs::path folder = reply["folder"].get<std::string>();
             EXPECT_EQ(folder.parent_path(), root / "backup");
             EXPECT_EQ(read_file(folder / "old/plan.txt"), "plan, second draft");
         })},
        {ann.get(), "disconnect", args_are(Json::object()), ok_is(nullptr)},
        {bob.get(), "disconnect", args_are(Json::object()), ok_is(nullptr)},
    };
    // Request ids start at 1 and rise by one for each step across both sessions.
    std::int64_t id = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.cmd);
        // Each reply is also printed to stderr, so a failing run shows every reply up to the
        // failure.
        const Json reply__ = step.who->request(++id, step.cmd, step.args());
        std::cerr << reply__.dump() << "\n";
        step.check(reply__);
        // A fatal assertion ends the loop, because later steps would read ids the failed step
        // never filled.
        if (HasFatalFailure())
            break;
    }
    // Each headless session must end with exit status 0 after its disconnect.
    EXPECT_EQ(ann->finish(), 0);
    EXPECT_EQ(bob->finish(), 0);
    fs::remove_all(root);
}

} // namespace
} // namespace varnholt::session
