// Folder walks, expansion of dropped paths, and the three upload commands through the router.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/commands.h"
#include "support/command_host.h"
#include "upload/sources.h"
#include "upload/upload_support.h"

namespace varnholt::test {
namespace {

using upload::expand_upload_paths;
using upload::walk_folder;
namespace fs = std::filesystem;

// Subdirectory names of dir in the order the file system lists them.
std::vector<std::string> listed_dirs(const fs::path& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && fs::is_directory(fs::symlink_status(dir / name))) {
            out.push_back(name);
        }
    }
    ::closedir(d);
    return out;
}

std::vector<std::string> relative(const ScratchDir& dir, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        out.push_back(fs::path(p).lexically_relative(dir.path()).string());
    }
    return out;
}

// A tree with everything a walk leaves out, and two subfolders so the order shows.
void build_tree(const ScratchDir& dir) {
    dir.write("top/a.txt", "a");
    for (const char* skipped : {".DS_Store", "Thumbs.db", "desktop.ini"}) {
        dir.write(std::string("top/") + skipped, "x");
    }
    dir.write("top/thumbs.db", "kept");
    dir.write("top/one/one.txt", "1");
    dir.write("top/two/two.txt", "2");
    dir.write("top/two/deep/deep.txt", "3");
    dir.write("top/.git/config", "hidden folder");
    dir.write("outside/target.txt", "linked");
    fs::create_symlink(dir.path() / "outside/target.txt", dir.path() / "top/link-to-file");
    fs::create_symlink(dir.path() / "outside", dir.path() / "top/link-to-dir");
}

TEST(UploadSources, WalkOrderAndWhatItLeavesOut) {
    ScratchDir dir;
    build_tree(dir);
    auto files = walk_folder((dir.path() / "top").string(), true, true);
    ASSERT_TRUE(files.has_value()) << files.error().display();
    const auto got = relative(dir, *files);
    ASSERT_EQ(got.size(), 5u);
    // The top folder's own files first, in listing order (compared as a set).
    EXPECT_EQ((std::set<std::string>(got.begin(), got.begin() + 2)),
              (std::set<std::string>{"top/a.txt", "top/thumbs.db"}));
    // Then its subfolders, the last listed first, each with everything below it.
    const std::vector<std::string> one = {"top/one/one.txt"};
    const std::vector<std::string> two = {"top/two/two.txt", "top/two/deep/deep.txt"};
    std::vector<std::string> expected_rest;
    auto subdirs = listed_dirs(dir.path() / "top");
    std::erase(subdirs, ".git");
    ASSERT_EQ(subdirs.size(), 2u);
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) {
        const auto& part = *it == "one" ? one : two;
        expected_rest.insert(expected_rest.end(), part.begin(), part.end());
    }
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), expected_rest);

    auto flat = walk_folder((dir.path() / "top").string(), false, true);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->size(), 2u);

    // The starting folder is walked whatever its name.
    dir.write(".hidden-start/in.txt", "x");
    auto hidden = walk_folder((dir.path() / ".hidden-start").string(), true, true);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(relative(dir, *hidden), std::vector<std::string>{".hidden-start/in.txt"});
}

TEST(UploadSources, StrictWalkFailsAsAWhole) {
    ScratchDir dir;
    const std::string file = dir.write("plain.txt", "x");
    const std::pair<std::string, std::string> cases[] = {
        {(dir.path() / "missing").string(), "IO error: No such file or directory"},
        {file, "IO error: Not a directory"},
    };
    for (const auto& [path, text] : cases) {
        auto r = walk_folder(path, true, true);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().display(), text);
        EXPECT_TRUE(walk_folder(path, true, false).value().empty());
    }
}

// Dropped paths: links given directly are followed, names are not filtered, anything that is
// not a folder (a missing path included) is queued as it is, in the given order.
TEST(UploadSources, ExpandingDroppedPaths) {
    ScratchDir dir;
    build_tree(dir);
    const std::string b = dir.write("b/x.txt", "x");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "broken-link");
    const std::vector<std::string> given = {
        (dir.path() / "b").string(),
        dir.write("a.txt", "a"),
        (dir.path() / "top/link-to-dir").string(),
        (dir.path() / "top/link-to-file").string(),
        (dir.path() / "top/Thumbs.db").string(),
        (dir.path() / "top/.DS_Store").string(),
        (dir.path() / "broken-link").string(),
        (dir.path() / "missing.txt").string(),
    };
    EXPECT_EQ(relative(dir, expand_upload_paths(given)),
              (std::vector<std::string>{"b/x.txt", "a.txt", "top/link-to-dir/target.txt",
                                        "top/link-to-file", "top/Thumbs.db", "top/.DS_Store",
                                        "broken-link", "missing.txt"}));
}

using Host = test::CommandHost<RecordingSink>;

TEST(UploadCommands, RoutedWithTheirArguments) {
    ScratchDir dir;
    Host host;
    using util::Json;
    const Json file_args = {{"filePath", dir.write("one.txt", "one")}};
    session::with_write_access(host.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = connect_to(moto_endpoint(), create_test_bucket());
    });
    auto one = host.call("upload_file", {{"filePath", file_args["filePath"]}, {"folder", nullptr}});
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(*one, Json(first_id("one")));

    dir.write("tree/t1.txt", "t1");
    dir.write("tree/sub/t2.txt", "t2");
    auto flat = host.call("upload_folder", {{"folderPath", (dir.path() / "tree").string()},
                                            {"recursive", false},
                                            {"targetFolder", "in"}});
    ASSERT_TRUE(flat.has_value()) << flat.error();
    EXPECT_EQ(*flat, Json::array({first_id("t1")}));
    auto missing = host.call("upload_folder", {{"folderPath", (dir.path() / "no").string()}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "IO error: No such file or directory");

    auto dropped = host.call("upload_files_batch",
                             {{"filePaths", {(dir.path() / "tree").string()}}, {"folder", ""}});
    ASSERT_TRUE(dropped.has_value()) << dropped.error();
    EXPECT_EQ(*dropped, Json::array({first_id("t2")})); // t1.txt is already stored: a duplicate

    session::with_connection(host.state, [&](const session::Connection& c) {
        const store::Manifest m = stored_manifest(c);
        EXPECT_EQ(m.files.at(first_id("one")).folder, "");
        EXPECT_EQ(m.files.at(first_id("t1")).folder, "in");
        EXPECT_EQ(m.files.at(first_id("t2")).folder, "");
        return std::expected<void, std::string>{};
    });
    // Only the two batches sent events; the single upload sends none.
    EXPECT_EQ(host.events.named("upload_progress").size(), 2u + 3u);
}

// A named pipe without a writer and a device, handed to each command that reads a local file
// whole: each replies at once, and the connection is free for a disconnect afterwards.
TEST(UploadCommands, PipesAndDevicesAreRefusedWithoutWaiting) {
    using util::Json;
    ScratchDir dir;
    Host host;
    session::with_write_access(host.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = connect_to(moto_endpoint(), create_test_bucket());
    });
    const std::string pipe = (dir.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto uploaded = host.call("upload_file", Json{{"filePath", dir.write("plan.txt", "v1")}});
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
    const Json file_id = *uploaded;

    // A hang is the fault looked for, so any bound shows it; a reader stuck on the pipe is let
    // go afterwards so that the run can end.
    const auto reply_of = [&](const char* command, const Json& args) {
        auto reply = host.start(command, args.dump());
        if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << command << " " << args.dump() << " gave no reply";
            while (reply.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                if (const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK); writer >= 0) {
                    ::close(writer);
                }
            }
        }
        return reply.get();
    };
    for (const std::string& source : {pipe, std::string("/dev/zero")}) {
        auto single = reply_of("upload_file", {{"filePath", source}});
        ASSERT_FALSE(single.has_value()) << source;
        EXPECT_EQ(single.error(), "IO error: Not a regular file");

        auto batch = reply_of("upload_files_batch", {{"filePaths", {source}}});
        ASSERT_TRUE(batch.has_value()) << batch.error();
        EXPECT_EQ(*batch, Json::array());
        const Json outcome = host.events.named("upload_batch_outcome").back();
        EXPECT_EQ(outcome["kind"], "failed");
        EXPECT_EQ(outcome["reason"], "could not read source file: Not a regular file");

        auto checkin = reply_of("checkin_file", {{"fileId", file_id}, {"filePath", source}});
        ASSERT_FALSE(checkin.has_value()) << source;
        EXPECT_EQ(checkin.error(), "IO error: Not a regular file");
    }
    EXPECT_EQ(reply_of("disconnect", Json::object()), session::CommandResult(Json(nullptr)));
}

} // namespace
} // namespace varnholt::test
