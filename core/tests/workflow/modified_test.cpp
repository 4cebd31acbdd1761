// Modification checks: the streaming digest with its size cap, and both commands against moto.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "support/fault_proxy.h"
#include "workflow/lifecycle_support.h"
#include "workflow/modified.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {
namespace {

namespace fs = std::filesystem;
using test::FaultProxy;
using test::FaultRule;

std::string random_bytes(std::size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen());
    }
    return out;
}

// A file of `size` zero bytes without writing them.
void sparse_file(const fs::path& p, std::uintmax_t size) {
    test::write_text(p, "");
    fs::resize_file(p, size);
}

// Sizes are chosen around kHashChunkSize: empty, one byte, one short of a chunk, exactly one
// chunk, one past it, and three chunks plus a tail of 7. Each chunk boundary of the streaming
// digest is then checked against a one-shot sha256_hex of the same bytes.
TEST(HashLocalFile, ChunkEdgesMatchAOneShotDigest) {
    test::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kHashChunkSize - 1, kHashChunkSize,
                             kHashChunkSize + 1, 3 * kHashChunkSize + 7}) {
        // random_bytes seeds its generator with the size, so a failing size reproduces the same
        // content on every run.
        const std::string content = random_bytes(size);
        const fs::path p = dir.path() / "f";
        test::write_text(p, content);
        auto digest = hash_local_file(p);
        // The streamed message is only built when the assertion fails, so error() is never called
        // on a digest that holds a value.
        ASSERT_TRUE(digest.has_value()) << size << ": " << digest.error().display();
        EXPECT_EQ(*digest, store::sha256_hex(content)) << size;
    }
}

// A file of exactly kHashSizeCap bytes hashes normally, so the cap is inclusive. One byte more is
// refused.
TEST(HashLocalFile, SizeCapAndTheGrowthGuard) {
    test::TempDir dir;
    const fs::path p = dir.path() / "big";
    // resize_file extends the empty file with bytes that read as zero, which is why the expected
    // digest is taken over kHashSizeCap '\0' characters.
    sparse_file(p, kHashSizeCap);
    auto at_cap = hash_local_file(p);
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error().display();
    EXPECT_EQ(*at_cap, store::sha256_hex(std::string(kHashSizeCap, '\0')));

    // Grows the same file by one byte past the cap.
    sparse_file(p, kHashSizeCap + 1);
    // Refused on its size alone: a read would have ended in the growth text instead.
    EXPECT_EQ(hash_local_file(p).error().display(), "File exceeds maximum size of 100 MB");

    // The size query saw a small file; the bytes read then passed the cap.
    auto grew = hash_local_file(p, [](std::uint64_t) { return std::uint64_t{10}; });
    // The callable passed as the second argument returns 10 whatever it is given. The size check
    // before reading therefore passes, and only the count of bytes actually read can trip the cap.
    EXPECT_EQ(grew.error().display(), "File grew past maximum size of 100 MB during hashing");
}

// Each path is refused with an IO error before anything is read.
TEST(HashLocalFile, RefusesWhatIsNotARegularFileWithoutOpeningIt) {
    test::TempDir dir;
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO with no writer for reading would block this test forever.
    EXPECT_EQ(hash_local_file(fifo).error().display(), "IO error: Not a regular file");
    // A directory gets its own text rather than "Not a regular file", so the two cases stay
    // distinguishable in replies.
    EXPECT_EQ(hash_local_file(dir.path()).error().display(), "IO error: Is a directory");
    EXPECT_EQ(hash_local_file(dir.path() / "absent").error().display(),
              "IO error: No such file or directory");
    const fs::path link = dir.path() / "link";
    // The link is followed and its FIFO target decides the answer. Were the link judged by itself,
    // or opened, the test would either pass wrongly or hang.
    fs::create_symlink(fifo, link);
    EXPECT_EQ(hash_local_file(link).error().display(), "IO error: Not a regular file");
}

// Each Fixture makes a fresh bucket and user, so tests share no store state. Members initialise in
// declaration order, so bucket exists before make_user uses it.
struct Fixture {
    std::string bucket = test::create_test_bucket();
    std::unique_ptr<test::User> ann = test::make_user(bucket, "Ann");
    const session::Connection& c() const { return *ann->conn; }
    fs::path ws() const { return ann->ws(); }
    // A working copy with its record, as check-out leaves them.
    std::string checked_out(const std::string& name, const std::string& content,
                            const std::string& folder = "") {
        const std::string id = test::seed_file(c(), name, content, folder);
        test::write_text(ws() / name, content);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(write_checksum_record(c(), id, store::sha256_hex(content)));
        return id;
    }
};

TEST(CheckFileModified, AnswersAndRefusals) {
    Fixture f;
    const std::string same = f.checked_out("same.txt", "v1");
    const std::string edited = f.checked_out("edited.txt", "v1");
    test::write_text(f.ws() / "edited.txt", "v2");
    const std::string unrecorded = test::seed_file(f.c(), "unrecorded.txt", "v1");
    test::write_text(f.ws() / "unrecorded.txt", "v1");
    // With neither a working copy nor a record, the answer is false: a missing working copy counts
    // as unmodified, not as an error.
    const std::string absent = test::seed_file(f.c(), "absent.txt", "v1"); // record missing too
    const std::string dir = test::seed_file(f.c(), "dir", "v1");
    fs::create_directories(f.ws() / "dir");
    const std::string bad_name = test::seed_file(f.c(), "a/b", "v1");

    EXPECT_EQ(check_file_modified(f.c(), same), false);
    EXPECT_EQ(check_file_modified(f.c(), edited), true);
    // A working copy without a record counts as modified even though its content matches the
    // store.
    EXPECT_EQ(check_file_modified(f.c(), unrecorded), true);
    EXPECT_EQ(check_file_modified(f.c(), absent), false);
    // Unlike the list command below, a single check reports the directory as an error instead of
    // an answer.
    EXPECT_EQ(check_file_modified(f.c(), dir).error().display(), "IO error: Is a directory");
    EXPECT_EQ(check_file_modified(f.c(), bad_name).error().display(),
              "Invalid file name: contains path separator or null byte");
    EXPECT_EQ(check_file_modified(f.c(), "0123456789ab").error().display(),
              "File not found: 0123456789ab");

    // The record is compared exactly as stored.
    const std::string digest = store::sha256_hex("v1");
    // A trailing newline, a leading space, and a record of the right length but wrong characters
    // all compare unequal. No trimming or normalising happens before the comparison.
    for (const std::string& record :
         {digest + "\n", " " + digest, std::string(digest.size(), 'A')}) {
        // Overwrites the record of "same" each round, so every record is judged alone.
        ASSERT_TRUE(write_checksum_record(f.c(), same, record));
        EXPECT_EQ(check_file_modified(f.c(), same), true) << record;
    }
}

TEST(CheckModifiedFiles, KeepsOrderAndRepeatsAndLeavesOutWhatCannotBeCompared) {
    Fixture f;
    const std::string a = f.checked_out("a.txt", "a");
    const std::string b = f.checked_out("b.txt", "b");
    const std::string same = f.checked_out("same.txt", "s");
    test::write_text(f.ws() / "a.txt", "a2");
    test::write_text(f.ws() / "b.txt", "b2");
    const std::string unrecorded = test::seed_file(f.c(), "unrecorded.txt", "u");
    test::write_text(f.ws() / "unrecorded.txt", "u");
    const std::string absent = test::seed_file(f.c(), "absent.txt", "x");
    const std::string dir = test::seed_file(f.c(), "dir", "d");
    fs::create_directories(f.ws() / "dir");
    // "..x" is an invalid name, so it is left out even though its workspace file differs.
    const std::string bad_name = test::seed_file(f.c(), "..x", "x");
    test::write_text(f.ws() / "..x", "changed");
    // An id that cannot name a record path: without a guard it would read as "no record".
    const std::string bad_id = test::seed_file(f.c(), "shadow.txt", "x", "", "../../x");
    test::write_text(f.ws() / "shadow.txt", "x");

    // From this list, "missing", bad_id, dir, absent, bad_name and same drop out. The rest keep
    // input order, and b appears twice because it is listed twice.
    const std::vector<std::string> ids = {b,   "missing", a,        same, bad_id,
                                          dir, absent,    bad_name, b,    unrecorded};
    auto modified = check_modified_files(f.c(), ids);
    ASSERT_TRUE(modified.has_value()) << modified.error().display();
    EXPECT_EQ(*modified, (std::vector<std::string>{b, a, b, unrecorded}));
}

// The proxy answers every request with 503 forever. A request count of zero therefore proves the
// empty list never reaches the store.
TEST(CheckModifiedFiles, AnEmptyListReadsNothing) {
    const std::string bucket = test::create_test_bucket();
    FaultProxy proxy;
    proxy.add(FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.").forever());
    auto ann = test::make_user(bucket, "Ann", proxy.endpoint(), test::single_attempt_timing());
    auto none = check_modified_files(*ann->conn, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(proxy.request_count(), 0u);
    // A list with ids does read the manifest, and its failure is the reply.
    EXPECT_TRUE(
        check_modified_files(*ann->conn, {"x"}).error().display().starts_with("S3 error: "));
}

} // namespace
} // namespace varnholt::workflow
