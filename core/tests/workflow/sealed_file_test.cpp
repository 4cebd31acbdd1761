// A local file stored as a sealed blob in two readings, never whole in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "store/s3_test_util.h"
#include "store/sealing.h"
#include "support/fault_proxy.h"
#include "support/moto.h"
#include "support/replayed_random.h"
#include "workflow/sealed_file.h"

namespace varnholt::workflow {
namespace {

using test::random_content;

using test::FaultProxy;
using test::FaultRule;

store::WorkspaceKey key() {
    store::WorkspaceKey k;
    k.fill(0x33);
    return k;
}

class TempFile {
  public:
    explicit TempFile(const std::string& content) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "varnholt-sealed-XXXXXX").string();
        const int fd = ::mkstemp(tmpl.data());
        ::close(fd);
        m_path = tmpl;
        write(content);
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    void write(const std::string& content) const {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
    }
    // A modification time one second later than now, as a save would leave it.
    void touch_later() const {
        struct stat st {};
        ::stat(m_path.c_str(), &st);
        timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec += 1;
        ::utimensat(AT_FDCWD, m_path.c_str(), times, 0);
    }

  private:
    std::filesystem::path m_path;
};

std::size_t puts_seen(const FaultProxy& proxy) {
    std::size_t n = 0;
    for (const auto& r : proxy.requests()) {
        n += r.method == "PUT" ? 1 : 0;
    }
    return n;
}

// The bytes the retried put stores are exactly the one-shot seal of the file with the same random
// draws, whether the connection drops in the first reading's body or libcurl has to resend.
TEST(SealedFile, ARetryAfterADroppedUploadStoresTheOneShotBlob) {
    test::ReplayedRandomScope random;
    const std::string bucket = test::create_test_bucket();
    const auto direct = test::make_client(test::moto_endpoint(), bucket);
    // Up to one chunk, the first reading's sealed content is what is sent.
    for (std::size_t size :
         {std::size_t{0}, kChunkBytes, kChunkBytes + 1, 3 * kChunkBytes + 4097}) {
        SCOPED_TRACE(size);
        const std::string content = random_content(size, static_cast<unsigned>(size));
        TempFile file(content);
        test::ReplayedRandom::replay(7);
        const std::string expected = *store::encrypt_blob(content, key());

        FaultProxy proxy;
        proxy.add(FaultRule::drop_mid_upload().only("PUT"));
        const auto client = test::make_client(proxy.endpoint(), bucket);
        test::ReplayedRandom::replay(7);
        auto sealed = SealedFile::read(file.path(), key(), client, {});
        ASSERT_TRUE(sealed.has_value()) << sealed.error().text;
        EXPECT_EQ(sealed->size(), size);
        EXPECT_EQ(sealed->checksum(), store::sha256_hex(content));

        const std::string object = "blob-" + std::to_string(size);
        ASSERT_TRUE(sealed->store(client, object).has_value());
        EXPECT_EQ(puts_seen(proxy), 2u);
        auto stored = store::get_object(direct, object, test::kAnyBody);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == expected) << "stored " << stored->size() << " bytes";
        // The signed hash is the sealed stream's, as the service checks it.
        EXPECT_EQ(proxy.requests().back().headers["x-amz-content-sha256"],
                  store::sha256_hex(expected));
    }
}

// A file whose size or modification time moves between the readings fails with its own text,
// and no object appears, whether the change comes before the second reading or during it, and
// also where the first reading kept the sealed content (a file of one chunk at most).
TEST(SealedFile, AFileChangedBetweenTheReadingsStoresNothing) {
    const std::string bucket = test::create_test_bucket();
    const auto client = test::make_client(test::moto_endpoint(), bucket);
    for (const std::size_t size : {kChunkBytes + 100, std::size_t{1000}}) {
        SCOPED_TRACE(size);
        const std::string content = random_content(size, 1);
        struct Case {
            const char* what;
            std::function<void(const TempFile&)> change;
        } cases[] = {
            {"grown", [&](const TempFile& f) { f.write(content + "x"); }},
            {"cut", [&](const TempFile& f) { f.write(content.substr(1)); }},
            {"saved again, same size",
             [&](const TempFile& f) {
                 f.write(random_content(content.size(), 2));
                 f.touch_later();
             }},
            {"only touched", [&](const TempFile& f) { f.touch_later(); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            TempFile file(content);
            auto sealed = SealedFile::read(file.path(), key(), client, {});
            ASSERT_TRUE(sealed.has_value());
            c.change(file);
            const std::string object = std::string("changed-") + c.what + std::to_string(size);
            auto stored = sealed->store(client, object);
            ASSERT_FALSE(stored.has_value());
            EXPECT_EQ(app_error(stored.error()).display(),
                      "IO error: File changed while it was being uploaded; nothing was stored");
            EXPECT_EQ(store::head_object(client, object).value_or(true), false);
        }
    }

    // During the sending: the body stops before its end, so the service never has a whole blob.
    // The proxy holds the put once half of it is in; the file is far larger than what socket
    // buffers take, so its end is still to be read then.
    FaultProxy proxy;
    proxy.add(FaultRule::hold_mid_upload().only("PUT"));
    const auto held = test::make_client(proxy.endpoint(), bucket);
    const std::size_t big = 32 * kChunkBytes;
    TempFile file(std::string(big, 'a'));
    auto sealed = SealedFile::read(file.path(), key(), held, {});
    ASSERT_TRUE(sealed.has_value());
    std::thread saver([&] {
        while (proxy.held().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        file.write(std::string(big, 'b'));
        file.touch_later();
        proxy.release();
    });
    auto stored = sealed->store(held, "changed-while-sent");
    saver.join();
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(app_error(stored.error()).display(),
              "IO error: File changed while it was being uploaded; nothing was stored");
    EXPECT_EQ(puts_seen(proxy), 0u); // the one put never arrived whole; nothing was sent again
    EXPECT_EQ(store::head_object(client, "changed-while-sent").value_or(true), false);
}

// The cap is judged on the size before anything is read; a pipe or a missing file fails with the
// system's text.
TEST(SealedFile, TheCapAndTheSourceKindAreJudgedBeforeReading) {
    const auto client = test::make_client(test::moto_endpoint(), "unused");
    TempFile file(std::string(101, 'x'));
    SealedFile::Options capped;
    capped.cap = 100;
    auto over = SealedFile::read(file.path(), key(), client, capped);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, SourceFailure::Kind::TooLarge);
    capped.cap = 101;
    EXPECT_TRUE(SealedFile::read(file.path(), key(), client, capped).has_value());

    auto missing = SealedFile::read("/nonexistent/file", key(), client, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().app_error().display(), "IO error: No such file or directory");
    const std::filesystem::path fifo = file.path().string() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = SealedFile::read(fifo, key(), client, {});
    std::filesystem::remove(fifo);
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(pipe.error().app_error().display(), "IO error: Not a regular file");
}

} // namespace
} // namespace varnholt::workflow
