// Revealing files: what reaches the desktop, recorded instead of shown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/reveal_launcher.h"
#include "session/reveal.h"

namespace varnholt::platform {
namespace {

using session::CommandResult;
using session::reveal_file;

namespace fs = std::filesystem;

// Records every URI it is given, in call order, even when it then fails with the preset error, so
// a test can check what the launcher asked for on both the success path and the failure path.
struct RecordingOpener final : DesktopOpener {
    std::vector<std::string> shown;
    std::vector<std::string> opened;
    std::optional<std::string> show_error;
    std::optional<std::string> open_error;
    std::expected<void, std::string> show_items(const std::string& uri) override {
        shown.push_back(uri);
        if (show_error) {
            return std::unexpected(*show_error);
        }
        return {};
    }
    std::expected<void, std::string> open_folder(const std::string& uri) override {
        opened.push_back(uri);
        if (open_error) {
            return std::unexpected(*open_error);
        }
        return {};
    }
};

// Spaces and the bytes of non-ASCII UTF-8 are percent-encoded, a leading dash stays inside the
// path, and shell characters pass through unquoted but inside one URI. "%", "#" and "?" are
// encoded so that they stay part of the path.
TEST(Reveal, EachPathReachesTheFileManagerAsOneFileUri) {
    const std::string cwd = fs::current_path().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/a b/c d.txt", "file:///tmp/a%20b/c%20d.txt"},
        {"/tmp/Über/файл.txt", "file:///tmp/%C3%9Cber/%D1%84%D0%B0%D0%B9%D0%BB.txt"},
        {"/tmp/-R", "file:///tmp/-R"},
        {"/tmp/x;rm -rf ~&$(id)'\".txt", "file:///tmp/x%3Brm%20-rf%20~&$(id)'%22.txt"},
        {"/tmp/100%#?.txt", "file:///tmp/100%25%23%3F.txt"},
    };
    for (const auto& [path, uri] : cases) {
        RecordingOpener opener;
        DesktopRevealLauncher launcher(opener);
        EXPECT_EQ(session::to_reply(reveal_file(launcher, path)),
                  CommandResult(util::Json(nullptr)))
            << path;
        EXPECT_EQ(opener.shown, std::vector<std::string>{uri}) << path;
        // A ShowItems call that succeeds never falls back to opening the folder.
        EXPECT_TRUE(opener.opened.empty());
    }

    // A relative path that looks like an option is taken against the working directory.
    RecordingOpener opener;
    DesktopRevealLauncher launcher(opener);
    ASSERT_TRUE(launcher.reveal("-rf"));
    ASSERT_EQ(opener.shown.size(), 1u);
    EXPECT_TRUE(opener.shown[0].starts_with("file:///")) << opener.shown[0];
    EXPECT_TRUE(opener.shown[0].ends_with("/-rf")) << opener.shown[0];
    // Checks that the working directory is absolute, so the starts_with check above does not pass
    // by accident.
    EXPECT_EQ(cwd.front(), '/');
}

TEST(Reveal, WithoutAFileManagerTheFolderIsOpened) {
    RecordingOpener opener;
    opener.show_error = "The name org.freedesktop.FileManager1 was not provided";
    DesktopRevealLauncher launcher(opener);
    EXPECT_EQ(session::to_reply(reveal_file(launcher, "/tmp/-dir/a b.txt")),
              CommandResult(util::Json(nullptr)));
    EXPECT_EQ(opener.shown, std::vector<std::string>{"file:///tmp/-dir/a%20b.txt"});
    EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///tmp/-dir"});

    // Only a launcher that cannot be started is the command's failure.
    opener.open_error = "No application is registered as handling this file";
    // The open_error is now set, so the fallback fails too, and its text reaches the reply
    // unchanged.
    EXPECT_EQ(session::to_reply(reveal_file(launcher, "/tmp/x")),
              CommandResult(std::unexpected(*opener.open_error)));
}

TEST(Reveal, EmptyAndNulPaths) {
    RecordingOpener opener;
    DesktopRevealLauncher launcher(opener);
    EXPECT_EQ(session::to_reply(reveal_file(launcher, "")), CommandResult(util::Json(nullptr)));
    // The explicit length of 17 keeps the embedded NUL: 6 bytes for "/tmp/a", 1 for the NUL and 10
    // for "/../../etc". Without it the string would stop at "/tmp/a".
    EXPECT_EQ(session::to_reply(reveal_file(launcher, std::string("/tmp/a\0/../../etc", 17))),
              CommandResult(std::unexpected(std::string("file path contains a null byte"))));
    // Neither an empty path nor a path with a NUL sends any request to the desktop.
    EXPECT_TRUE(opener.shown.empty());
    EXPECT_TRUE(opener.opened.empty());
}

TEST(Reveal, TheDesktopOpenerTellsAMissingFolderOnStandardErrorOnly) {
    // Uses the real GIO opener. The pid makes the folder name differ from run to run, and a
    // missing folder must still count as success.
    EXPECT_TRUE(gio_desktop_opener().open_folder("file:///nonexistent-varnholt-dir-" +
                                                 std::to_string(::getpid())));
}

} // namespace
} // namespace varnholt::platform
