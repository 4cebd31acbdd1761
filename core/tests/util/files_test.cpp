/*
 * Checks the file helpers: replace_file and NewFile write into a temporary sibling named .name.tmp
 * and put it in place, create_new_file refuses any existing name, create_private_folders makes
 * 0700 folders, and open_new_file and commit_new_file are the crash handler's descriptor-level
 * steps. FilesTest gives each test a fresh mkdtemp folder, removes it in TearDown without
 * throwing, and counts its entries to show that no temporary file was left behind.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace varnholt::util {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "varnholt-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        // Uses lstat, so a link reports its own mode; the result keeps the permission, set-id and
        // sticky bits, and 0 means the path could not be read.
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), {}));
    }
    fs::path m_dir;
};

TEST_F(FilesTest, ModeIsGivenOrKeptOrTheUmasksDefault) {
    // With umask 027, a fresh file's default 0666 becomes 0640, which the fresh case expects; the
    // previous umask is restored before the checks.
    const mode_t umask_before = ::umask(027);
    const fs::path kept = m_dir / "kept";
    write(kept, "old");
    ::chmod(kept.c_str(), 0604);
    // The existing 0604 is kept exactly, even though the umask 027 alone would have cut it down to
    // 0600.
    ASSERT_TRUE(replace_file(kept, "new"));
    ASSERT_TRUE(replace_file(m_dir / "given", "secret", FileMode{0600}));
    ASSERT_TRUE(replace_file(m_dir / "fresh", "plain"));
    // A mode that was asked for is exact: the umask takes nothing away.
    ASSERT_TRUE(replace_file(m_dir / "wide", "wide", FileMode{0644}));
    ::umask(umask_before);

    EXPECT_EQ(read(kept), "new");
    EXPECT_EQ(mode_of(kept), 0604u);
    EXPECT_EQ(mode_of(m_dir / "given"), 0600u);
    EXPECT_EQ(mode_of(m_dir / "fresh"), 0640u);
    EXPECT_EQ(mode_of(m_dir / "wide"), 0644u);
    EXPECT_EQ(entries(), 4u);
}

TEST_F(FilesTest, LinkAtTheTargetIsReplacedNeverFollowed) {
    const fs::path victim = m_dir / "victim";
    write(victim, "precious");
    fs::create_symlink(victim, m_dir / "target");
    ASSERT_TRUE(replace_file(m_dir / "target", "mine"));
    EXPECT_EQ(read(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(m_dir / "target"));
    EXPECT_EQ(read(m_dir / "target"), "mine");
}

TEST_F(FilesTest, UncommittedOrFailedNewFileLeavesTargetAndNoTemporaryFile) {
    const fs::path target = m_dir / "target";
    write(target, "old");
    {
        // Dropping a NewFile without committing it discards its temporary sibling and leaves the
        // target's old content in place.
        auto dropped = NewFile::create(target);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->temp_path(), m_dir / ".target.tmp");
        ASSERT_TRUE(dropped->write("never committed"));
    }
    // A folder with content cannot be renamed over.
    fs::create_directories(m_dir / "folder" / "inside");
    auto refused = replace_file(m_dir / "folder", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::is_a_directory);
    EXPECT_EQ(read(target), "old");
    // Only target and folder remain: neither the dropped NewFile nor the refused replace left a
    // temporary file behind.
    EXPECT_EQ(entries(), 2u);
}

// Creating never replaces: a file, a link (dangling or not) or a folder at the target stays.
TEST_F(FilesTest, CreateNewFileKeepsWhateverIsThere) {
    write(m_dir / "file", "old");
    fs::create_symlink(m_dir / "file", m_dir / "link");
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
    fs::create_directories(m_dir / "folder");
    for (const char* name : {"file", "link", "dangling", "folder"}) {
        // Every one of the four names fails with file_exists, including the dangling link, whose
        // missing target is not created (checked below).
        auto refused = create_new_file(m_dir / name, "new");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), std::errc::file_exists) << name;
    }
    EXPECT_EQ(read(m_dir / "file"), "old");
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
    ASSERT_TRUE(create_new_file(m_dir / "fresh", "new", FileMode{0600}));
    EXPECT_EQ(read(m_dir / "fresh"), "new");
    EXPECT_EQ(mode_of(m_dir / "fresh"), 0600u);
    EXPECT_EQ(entries(), 5u);
}

TEST_F(FilesTest, PrivateFoldersAre0700WhateverTheUmaskAndExistingOnesKeepTheirMode) {
    fs::create_directories(m_dir / "old");
    ::chmod((m_dir / "old").c_str(), 0755);
    const mode_t umask_before = ::umask(0);
    // The trailing slash is accepted; even with umask 0 the new folders are 0700 rather than 0777,
    // and the existing old keeps its 0755.
    ASSERT_TRUE(create_private_folders(m_dir / "old" / "a" / "b/"));
    ::umask(0277);
    // Umask 0277 would leave only 0400, yet the folder still comes out 0700.
    ASSERT_TRUE(create_private_folders(m_dir / "c"));
    ::umask(umask_before);
    EXPECT_EQ(mode_of(m_dir / "old"), 0755u);
    EXPECT_EQ(mode_of(m_dir / "old" / "a"), 0700u);
    EXPECT_EQ(mode_of(m_dir / "old" / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(m_dir / "c"), 0700u);
    EXPECT_TRUE(create_private_folders(m_dir / "old" / "a"));

    write(m_dir / "file", "x");
    // A regular file in the middle of the path fails with not_a_directory instead of being
    // replaced.
    auto refused = create_private_folders(m_dir / "file" / "below");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::not_a_directory);
}

// The crash handler's steps: the name must be new, and a failed commit removes it.
TEST_F(FilesTest, SignalSafeStepsCreateOnlyNewFilesAndCleanUp) {
    const fs::path temp = m_dir / "event.tmp";
    const fs::path done = m_dir / "event.json";
    // A link already at the temporary name makes open_new_file fail with EEXIST, without creating
    // the link's target.
    fs::create_symlink(m_dir / "elsewhere", temp);
    EXPECT_EQ(open_new_file(temp.c_str(), 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere"));
    fs::remove(temp);

    int fd = open_new_file(temp.c_str(), 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    // Arguments are the open descriptor, the temporary name, the final name and the folder that
    // holds both.
    ASSERT_TRUE(commit_new_file(fd, temp.c_str(), done.c_str(), m_dir.c_str()));
    EXPECT_EQ(read(done), "{}");
    EXPECT_EQ(mode_of(done), 0600u);

    fs::create_directories(m_dir / "blocked" / "inside");
    fd = open_new_file(temp.c_str(), 0600);
    ASSERT_GE(fd, 0);
    // The final name is a non-empty folder, so the commit fails, and the failed commit removes the
    // temporary file.
    EXPECT_FALSE(commit_new_file(fd, temp.c_str(), (m_dir / "blocked").c_str(), m_dir.c_str()));
    EXPECT_FALSE(fs::exists(temp));
}

} // namespace
} // namespace varnholt::util
