// The local working area: whole-file replacement and checksum records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "store/layout.h"
#include "workflow/checkout.h"
#include "workflow/lifecycle_support.h"
#include "workflow/readonly_copy.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Lists only the names directly in dir, without recursing, so tests can prove that no temporary
// file was left next to the target.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

// Builds a connection on the given workspace folder whose client points at port 1 of the loopback
// address; the tests that use it call only the local working-area functions.
std::unique_ptr<session::Connection> offline_connection(const fs::path& ws) {
    return std::make_unique<session::Connection>(test::make_client("http://127.0.0.1:1", "b"),
                                                 test::test_key(), "Ann", ws, 24, false);
}

TEST(WorkingArea, ReplacesWholeAndLeavesOnlyTheTarget) {
    TempDir dir;
    const fs::path target = dir.path() / "plan.txt";
    // The old content is 10,000 bytes and the new content three, so reading back exactly "new"
    // shows the file was replaced whole rather than overwritten in place.
    write_text(target, std::string(10'000, 'o'));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_text(target), "new");

    // A name that begins with a dot works the same way.
    ASSERT_TRUE(write_file_atomically(dir.path() / ".hidden", ""));
    EXPECT_EQ(read_text(dir.path() / ".hidden"), "");
    // Only the two targets remain, so the temporary file used for each write is gone.
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plan.txt", ".hidden"}));
}

// ".<name>.tmp" may be another working copy or a link planted there: neither is written
// through or replaced.
TEST(WorkingArea, TemporaryNameInUseIsNeverWrittenThrough) {
    // One temporary name is a link to a file in another directory and the other is a regular file;
    // both writes still succeed, and the final listing shows both were left untouched and that no
    // further temporary file remains.
    TempDir dir;
    TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "victim";
    write_text(victim, "precious");
    fs::create_symlink(victim, dir.path() / ".a.tmp");
    write_text(dir.path() / ".b.tmp", "another working copy");

    ASSERT_TRUE(write_file_atomically(dir.path() / "a", "A"));
    ASSERT_TRUE(write_file_atomically(dir.path() / "b", "B"));

    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".a.tmp"));
    EXPECT_EQ(read_text(dir.path() / ".b.tmp"), "another working copy");
    EXPECT_EQ(read_text(dir.path() / "a"), "A");
    EXPECT_EQ(read_text(dir.path() / "b"), "B");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "b", ".a.tmp", ".b.tmp"}));
}

TEST(WorkingArea, NameOfTheFullLengthIsWritten) {
    TempDir dir;
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\xC3\xA9"; // é
    }
    // 127 two-byte characters and one ASCII byte give 255 bytes, the common file-name limit on
    // Linux file systems, so the dot prefix and .tmp suffix would go five bytes past it; the write
    // must still succeed and leave no other entry.
    name += "x"; // 255 bytes: ".<name>.tmp" would not fit
    ASSERT_TRUE(write_file_atomically(dir.path() / name, "long"));
    EXPECT_EQ(read_text(dir.path() / name), "long");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{name}));
}

TEST(WorkingArea, FailedWriteKeepsTheTargetAndRemovesItsTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "folder";
    write_text(target / "inside", "kept"); // a non-empty directory refuses the rename
    // Replacing a non-empty directory by rename fails, so the call reports an error with some
    // text, the directory's content survives, and the listing shows no temporary file left beside
    // it.
    auto r = write_file_atomically(target, "bytes");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(read_text(target / "inside"), "kept");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"folder"}));

    auto missing = write_file_atomically(dir.path() / "no-such-dir" / "x", "bytes");
    ASSERT_FALSE(missing.has_value());
    // A missing parent folder reports the system's own message for that error.
    EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST(WorkingArea, ChecksumRecords) {
    TempDir home;
    auto c = offline_connection(home.path());
    const std::string digest(64, 'a');
    // The record lives at .checksums/<id>.sha256 under the workspace and holds the digest exactly,
    // with no newline added.
    ASSERT_TRUE(write_checksum_record(*c, "f1", digest));
    EXPECT_EQ(read_text(home.path() / ".checksums" / "f1.sha256"), digest);
    EXPECT_EQ(read_checksum_record(*c, "f1"), digest);

    write_text(home.path() / ".checksums" / "nl.sha256", digest + "\n");
    // Reading returns the file's bytes verbatim, so a trailing newline is kept rather than
    // trimmed.
    EXPECT_EQ(read_checksum_record(*c, "nl"), digest + "\n");
    write_text(home.path() / ".checksums" / "bad.sha256", "\xFF\xFE");
    // A record with unreadable content reads as absent, the same as a missing one.
    EXPECT_EQ(read_checksum_record(*c, "bad"), std::nullopt);
    EXPECT_EQ(read_checksum_record(*c, "missing"), std::nullopt);

    remove_checksum_record(*c, "f1");
    // Removing twice is not an error, and afterwards the record reads as absent.
    remove_checksum_record(*c, "f1");
    EXPECT_EQ(read_checksum_record(*c, "f1"), std::nullopt);

    // An id from the manifest that would leave the folder names no record at all.
    write_text(home.path() / "x.sha256", digest);
    EXPECT_EQ(read_checksum_record(*c, "../x"), std::nullopt);
    remove_checksum_record(*c, "../x");
    EXPECT_TRUE(fs::exists(home.path() / "x.sha256"));
    // For such an id, reading yields nothing and removing is a no-op that leaves x.sha256 in the
    // workspace, while writing fails with the not-found text.
    EXPECT_EQ(write_checksum_record(*c, "../x", digest).error().display(), "File not found: ../x");
}

// A link planted at .checksums or .readonly, to a folder elsewhere or to nothing, is never
// followed: records and copies are refused with their own text, and nothing is read, written or
// removed where the link points.
TEST(WorkingArea, ALinkInPlaceOfItsFoldersIsRefused) {
    const std::string bucket = test::create_test_bucket();
    auto ann = test::make_user(bucket, "Ann");
    const std::string id = test::seed_file(*ann->conn, "plan.txt", "v1");
    TempDir outside;
    const fs::path elsewhere = outside.path() / "elsewhere";
    const fs::path nowhere = outside.path() / "nowhere";
    fs::create_directories(elsewhere);
    write_text(elsewhere / (id + ".sha256"), std::string(64, 'e'));
    write_text(elsewhere / "plan.txt", "theirs");
    fs::create_directories(ann->ws());
    const auto refused = [](const fs::path& link) {
        return "The folder at '" + link.string() +
               "' is a symbolic link. Remove the link, then try "
               "again.";
    };
    // Each round plants a link first to an existing folder and then to a path that does not exist,
    // so both a followable directory and a dangling link are covered.
    for (const fs::path& target : {elsewhere, nowhere}) {
        SCOPED_TRACE(target);
        const fs::path checksums = ann->ws() / ".checksums";
        fs::create_symlink(target, checksums);
        // Reading and removing through the link act as if there were no record, while checkout
        // reports the link and leaves no lock object in the store.
        EXPECT_EQ(read_checksum_record(*ann->conn, id), std::nullopt);
        remove_checksum_record(*ann->conn, id);
        EXPECT_EQ(checkout_file(*ann->conn, id, std::nullopt).error().display(),
                  refused(checksums));
        EXPECT_FALSE(test::object_exists(*ann->conn, store::lock_object_key(id)));
        fs::remove(checksums);
        // Each round begins without a working copy of plan.txt.
        fs::remove(ann->ws() / "plan.txt");

        const fs::path readonly = ann->ws() / ".readonly";
        fs::create_symlink(target, readonly);
        // A read-only copy is refused the same way when .readonly is the link.
        EXPECT_EQ(download_copy_file(*ann->conn, id).error().display(), refused(readonly));
        fs::remove(readonly);
    }
    // The linked-to folder still holds exactly its two files with their old content, and the
    // dangling target was never created.
    EXPECT_EQ(entries(elsewhere), (std::set<std::string>{id + ".sha256", "plan.txt"}));
    EXPECT_EQ(read_text(elsewhere / (id + ".sha256")), std::string(64, 'e'));
    EXPECT_EQ(read_text(elsewhere / "plan.txt"), "theirs");
    EXPECT_FALSE(fs::exists(nowhere));
}

// The default workspace directory holds config.json: names that would hit the program's own
// files there are refused; in another workspace directory only the two folders are.
TEST(WorkingArea, ReservedNamesOfTheWorkspaceFolder) {
    TempDir home;
    // With home redirected, the default workspace folder is .varnholt under it, the same folder
    // that holds config.json.
    test::ScopedHome scoped_home(home.path());
    auto in_config_dir = offline_connection(home.path() / ".varnholt");
    auto elsewhere = offline_connection(home.path() / "work");

    struct Case {
        std::string name;
        bool refused_in_config_dir;
        bool refused_elsewhere;
    };
    // config.json and its temporary name .config.json.tmp clash only in the default workspace
    // folder; .checksums and .readonly are refused in any workspace; matching is exact and
    // case-sensitive, so Config.json and config.json.bak are accepted.
    const Case cases[] = {
        {"config.json", true, false},  {".config.json.tmp", true, false},
        {".checksums", true, true},    {".readonly", true, true},
        {"Config.json", false, false}, {"config.json.bak", false, false},
        {"plan.txt", false, false},
    };
    for (const Case& k : cases) {
        const std::string text =
            "Invalid file name: '" + k.name + "' is reserved in the workspace folder";
        auto a = working_copy_path(*in_config_dir, k.name);
        auto b = working_copy_path(*elsewhere, k.name);
        EXPECT_EQ(!a, k.refused_in_config_dir) << k.name;
        EXPECT_EQ(!b, k.refused_elsewhere) << k.name;
        if (!a) {
            EXPECT_EQ(a.error().display(), text);
        } else {
            // An accepted name maps straight to that name inside the workspace folder.
            EXPECT_EQ(*a, home.path() / ".varnholt" / k.name);
        }
    }
    // "..x" is refused as traversal even though it is not ".." itself, and a slash is refused as a
    // separator.
    EXPECT_EQ(working_copy_path(*elsewhere, "..x").error().display(),
              "Invalid file name: directory traversal");
    EXPECT_EQ(working_copy_path(*elsewhere, "a/b").error().display(),
              "Invalid file name: contains path separator or null byte");
}

} // namespace
} // namespace varnholt::workflow
