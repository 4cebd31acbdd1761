// The application's command table, through the router.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_host.h"

namespace varnholt::commands {
namespace {

using session::CommandResult;
using util::Json;

// A fresh CommandHost has no connection, so each of these commands must answer exactly
// kNotConnectedText. The per-process backup_dir lets the last check show that backup_all refused
// before creating its target folder.
TEST(Commands, EveryWorkspaceCommandAnswersNotConnectedAndDoesNothing) {
    const auto backup_dir = std::filesystem::temp_directory_path() /
                            ("varnholt-not-connected-" + std::to_string(::getpid()));
    // backupDir is built through Json so that the temporary path is escaped correctly inside the
    // argument text.
    const std::string backup_args = Json{{"backupDir", backup_dir.string()}}.dump();
    const std::pair<const char*, std::string> cases[] = {
        {"cancel_upload", "{}"},
        {"list_files", "{}"},
        {"get_file_history", R"({"fileId":"f1"})"},
        {"checkout_file", R"({"fileId":"f1"})"},
        {"cancel_checkout_file", R"({"fileId":"f1"})"},
        {"checkin_file", R"({"fileId":"f1"})"},
        {"force_unlock_file", R"({"fileId":"f1","reason":""})"},
        {"backup_all", backup_args},
        {"garbage_collect", "{}"},
        {"cleanup_stale_locks", "{}"},
        {"list_folders", "{}"},
        {"move_file", R"({"fileId":"x","newFolder":""})"},
        {"delete_file", R"({"fileId":"x"})"},
        {"check_file_modified", R"({"fileId":"x"})"},
        {"check_modified_files", R"({"fileIds":[]})"},
        {"download_copy_file", R"({"fileId":"x"})"},
        {"upload_file", R"({"filePath":"x"})"},
        {"upload_folder", R"({"folderPath":"x"})"},
        {"upload_files_batch", R"({"filePaths":["x"]})"},
    };
    test::CommandHost<> host;
    for (const auto& [name, args] : cases) {
        // Streaming the command name makes a failing case report which command broke the rule.
        EXPECT_EQ(host.call(name, args), CommandResult(std::unexpected(session::kNotConnectedText)))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(backup_dir));
}

// Calling disconnect twice shows it is idempotent: with or without an earlier disconnect, it
// answers null rather than an error.
TEST(Commands, DisconnectWithoutAConnectionIsNoFailure) {
    test::CommandHost<> host;
    EXPECT_EQ(host.call("disconnect", "{}"), CommandResult(Json(nullptr)));
    EXPECT_EQ(host.call("disconnect", "{}"), CommandResult(Json(nullptr)));
}

// Stands in for the launcher by recording each path it is asked to reveal, so the test can check
// exactly what the router passed through.
struct RecordingReveal final : session::RevealLauncher {
    std::vector<std::string> paths;
    std::expected<void, std::string> reveal(const std::string& path) override {
        paths.push_back(path);
        return {};
    }
};

TEST(Commands, RevealIsRoutedWithThePathArgumentAndNeedsNoConnection) {
    test::CommandHost<test::NoEvents, RecordingReveal> host;
    // The leading and trailing spaces must reach the launcher unchanged, which shows the router
    // neither trims the argument nor requires a connection for it.
    EXPECT_EQ(host.call("reveal_file", R"({"path":" /tmp/a b "})"), CommandResult(Json(nullptr)));
    EXPECT_EQ(host.reveal.paths, std::vector<std::string>{" /tmp/a b "});
    // A non-string path is refused by the router's argument check, with the same wording used for
    // any other command.
    EXPECT_EQ(host.call("reveal_file", R"({"path":7})").error(),
              "invalid args `path` for command `reveal_file`: invalid type: integer `7`, "
              "expected a string");
}

} // namespace
} // namespace varnholt::commands
