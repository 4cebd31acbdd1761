// What an upload costs in memory: a file is read and sent in chunks, so a 100 MB upload through
// the headless host stays within a small margin of what the connected process held before it.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/headless.h"
#include "support/moto.h"

namespace varnholt::upload {
namespace {

using util::Json;

// A field of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    ADD_FAILURE() << field << " not found";
    return 0;
}

TEST(UploadMemory, AHundredMegabyteUploadStaysNearTheConnectedBaseline) {
    std::string home = std::filesystem::temp_directory_path() / "varnholt-memory-XXXXXX";
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    const std::string path = home + "/large.bin";
    {
        // 104,857,600 bytes, the largest upload there is; no two MiB alike.
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int mib = 0; mib < 100; ++mib) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t v = (std::uint64_t(mib) << 32 | i) * 0x9e3779b97f4a7c15ULL;
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    Json setup = {{"endpoint", test::moto_endpoint()},
                  {"bucket", test::create_test_bucket()},
                  {"access_key", test::kTestAccessKey},
                  {"secret_key", test::kTestSecretKey},
                  {"region", test::kTestRegion},
                  {"passphrase", "correct horse battery staple"},
                  {"display_name", "Ada"},
                  {"default_lock_type", "timed"},
                  {"default_ttl_hours", 2},
                  {"workspace_dir", home + "/workspace"}};
    test::HeadlessSession host({"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.request(1, "setup_bucket", {{"params", setup}}),
              (Json{{"id", 1}, {"ok", nullptr}}));

    // The peak is counted afresh from here, so the key derivation of the connect is not in it.
    const double baseline = status_mib(host.pid(), "VmRSS");
    std::ofstream("/proc/" + std::to_string(host.pid()) + "/clear_refs") << "5";
    const Json reply = host.request(2, "upload_file", {{"filePath", path}});
    const double peak = status_mib(host.pid(), "VmHWM");
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_LE(peak, baseline + 64) << "baseline " << baseline << " MiB, peak " << peak << " MiB";
    EXPECT_EQ(host.finish(), 0);
    std::filesystem::remove_all(home);
}

} // namespace
} // namespace varnholt::upload
