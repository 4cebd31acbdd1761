// The maintenance commands through the command table: names, arguments, defaults and prologue.
#include <gtest/gtest.h>

#include "maintenance/maintenance_support.h"
#include "store/layout.h"
#include "support/command_host.h"

namespace varnholt::maintenance {
namespace {

namespace fs = std::filesystem;
using util::Json;

using Host = test::CommandHost<>;

// The missing-key error is compared in full. For the fractional day count, only the start of the
// message is checked: rfind(prefix, 0) returns 0 exactly when the text begins with the prefix, so
// whatever detail follows it is ignored.
TEST(MaintenanceCommands, RefuseMalformedArguments) {
    Host host;
    EXPECT_EQ(host.call("backup_all", "{}").error(),
              "invalid args `backupDir` for command `backup_all`: command backup_all missing "
              "required key backupDir");
    EXPECT_EQ(
        host.call("cleanup_stale_locks", R"({"maxIndefiniteAgeDays":1.5})")
            .error()
            .rfind("invalid args `maxIndefiniteAgeDays` for command `cleanup_stale_locks`: ", 0),
        0u);
}

TEST(MaintenanceCommands, ConnectedCommandsReplyWithTheirJsonValues) {
    const std::string bucket = test::create_test_bucket();
    auto user = test::make_user(bucket, "Ann");
    const session::Connection& conn = *user->conn;
    const std::string id = test::seed_file(conn, "a.txt", "alpha");
    // The lock is dated 40 days before the real current time, which is past the default limit. The
    // record is written as a raw object, so no lock call runs on the way.
    auto old =
        store::new_indefinite_lock(id, "Bob", *util::add_seconds(util::system_now(), -40 * 86'400));
    test::put_raw(conn, store::lock_object_key(id), *store::lock_file_json(old));
    test::TempDir out;

    Host host;
    // After this, user->conn is empty and only host.state holds the connection. That is why the
    // test reads `conn` through the reference taken before the move.
    session::with_write_access(host.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = std::move(user->conn);
        return 0;
    });
    // Null arguments take the defaults: the 40-day-old indefinite lock is past 30 days.
    EXPECT_EQ(host.call("cleanup_stale_locks",
                        R"({"maxIndefiniteAgeDays":null,"maxExpiredGraceHours":null})")
                  .value(),
              Json(1));
    // The manifest references the only blob, the one behind a.txt, so nothing is collected.
    EXPECT_EQ(host.call("garbage_collect", "{}").value(), Json(0));
    const Json backup =
        host.call("backup_all", Json{{"backupDir", out.path().string()}}.dump()).value();
    EXPECT_EQ(backup["files"], Json::array({"a.txt"}));
    // The backup lands in a new folder directly under backupDir, not in backupDir itself.
    EXPECT_EQ(fs::path(backup["folder"].get<std::string>()).parent_path(), out.path());
    EXPECT_TRUE(fs::exists(fs::path(backup["folder"].get<std::string>()) / "a.txt"));
}

} // namespace
} // namespace varnholt::maintenance
