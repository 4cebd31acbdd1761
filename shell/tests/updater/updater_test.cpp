// The updater against a loopback HTTPS server with a certificate made here (trusted through
// SSL_CERT_FILE) and release keys made with minisign.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "app/process.h"
#include "app/version.h"
#include "bridge/updater_service.h"
#include "support/loopback_https.h"
#include "updater/updater.h"

namespace varnholt::shell::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using util::Json;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mode is set after writing, so the file ends up with exactly that mode whatever the process
// umask is.
void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(p, mode);
}

// Output is discarded; a nonzero exit status fails the test and shows the command.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The encoded length from libsodium includes a terminating NUL, which is removed below.
std::string base64(const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

// The suite's files: two certificates (one trusted), two key pairs (the release key and another).
struct World {
    // `server` presents the certificate that SSL_CERT_FILE points to, and `untrusted_server`
    // presents the other one.
    fs::path dir;
    std::unique_ptr<test::LoopbackHttps> server, untrusted_server;
    std::string release_pubkey, other_pubkey; // Base64 of the .pub text, as the build setting
};
// Created in SetUpTestSuite and shared by every UpdaterTest test, so the certificates, keys and
// servers are made once.
World* world = nullptr;

class UpdaterTest : public ::testing::Test {
  protected:
    // Makes a temporary directory holding two self-signed P-256 certificates for localhost and two
    // minisign key pairs. It then points SSL_CERT_FILE at the trusted certificate before any
    // request is made, and starts both servers.
    static void SetUpTestSuite() {
        world = new World;
        char tmpl[] = "/tmp/varnholt-updater-XXXXXX";
        world->dir = mkdtemp(tmpl);
        const fs::path d = world->dir;
        for (const char* name : {"trusted", "untrusted"}) {
            run(fmt::format(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                "-nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                "-keyout {0}/{1}.key -out {0}/{1}.pem",
                d.string(), name));
        }
        for (const char* name : {"release", "other"}) {
            // -W makes the secret key passwordless, so sign can run minisign without a prompt.
            run(fmt::format("minisign -G -W -p {0}/{1}.pub -s {0}/{1}.key", d.string(), name));
        }
        setenv("SSL_CERT_FILE", (d / "trusted.pem").c_str(), 1);
        world->server = std::make_unique<test::LoopbackHttps>((d / "trusted.pem").string(),
                                                              (d / "trusted.key").string());
        world->untrusted_server = std::make_unique<test::LoopbackHttps>(
            (d / "untrusted.pem").string(), (d / "untrusted.key").string());
        // The whole .pub text, Base64-encoded, in the form the updater receives its key.
        world->release_pubkey = base64(read_file(d / "release.pub"));
        world->other_pubkey = base64(read_file(d / "other.pub"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(world->dir);
        delete world;
        world = nullptr;
    }

    // Each test gets its own directory, named after the suite and the test, holding an installed
    // executable that exits with 13. The release exits with 14, so running the file shows which
    // one is installed.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = world->dir / fmt::format("{}.{}", info->test_suite_name(), info->name());
        fs::create_directories(m_dir / "app");
        m_exe = m_dir / "app" / "varnholt";
        write_file(m_exe, kInstalled, fs::perms(0750));
    }
    // Restores a writable app directory, since one test makes it read-only and the suite's
    // remove_all must still delete its contents.
    void TearDown() override { fs::permissions(m_dir / "app", fs::perms(0755)); }

    // The release's signature file text, made by minisign with the given key.
    std::string sign(const std::string& bytes, const std::string& key = "release",
                     const std::string& trusted_comment = kTrustedComment) {
        // minisign signs the file with the chosen secret key and trusted comment and writes its
        // signature beside the file as .minisig.
        const fs::path f = m_dir / "release-to-sign";
        write_file(f, bytes);
        run(fmt::format("minisign -S -s {}/{}.key -m {} -t '{}'", world->dir.string(), key,
                        f.string(), trusted_comment));
        return read_file(f.string() + ".minisig");
    }

    // Serves latest.json offering `version` with the release at /release.
    void publish(const std::string& version, const std::string& release, std::string signature,
                 bool announce_length = true, std::optional<std::uint64_t> size = {}) {
        // The manifest has one linux-x86_64 entry pointing at /release with the given signature;
        // `size` is added only when given.
        Json m = {{"version", version},
                  {"notes", "Fixes"},
                  {"pub_date", "2026-01-31T12:00:00Z"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", world->server->url("/release")}, {"signature", signature}}}}}};
        if (size) {
            m["platforms"]["linux-x86_64"]["size"] = *size;
        }
        world->server->answer("/latest.json", {200, m.dump()});
        // announce_length false makes the server omit Content-Length, so the body ends with the
        // connection.
        world->server->answer("/release", {200, release, announce_length});
    }

    // Builds an updater that believes version 1.1.3 is installed at m_exe. By default it reads the
    // loopback latest.json and trusts the release key.
    Updater updater(std::string endpoint = {}, std::string pubkey = world->release_pubkey,
                    UpdaterLimits limits = {}) {
        if (endpoint.empty()) {
            endpoint = world->server->url("/latest.json");
        }
        return Updater(UpdaterSettings{{endpoint}, pubkey}, *parse_semver("1.1.3"), m_exe, limits);
    }

    // Files of the app directory other than the executable (leftover downloads).
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir / "app")) {
            if (e.path() != m_exe) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }

    // Names 1.1.4, the version most tests publish, so a default signature matches the offer.
    static constexpr const char* kTrustedComment = "version:1.1.4 file:varnholt-linux-x86_64";
    static constexpr const char* kInstalled = "#!/bin/sh\nexit 13\n";
    static constexpr const char* kRelease = "#!/bin/sh\nexit 14\n";
    fs::path m_dir, m_exe;
};

// Prerelease versions sort below their release, numeric identifiers compare as numbers (beta.2 <
// beta.11), and a numeric identifier sorts below an alphanumeric one (alpha.1 < alpha.beta).
TEST(SemVer, ParsesAndOrdersByPrecedence) {
    // Each is below the next.
    const std::vector<std::string> ascending = {
        "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.1.3",        "1.1.10",        "1.2.0-rc.1",
        "1.2.0",      "2.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_semver(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata after "+" does not affect precedence.
    EXPECT_TRUE(compare_semver(*parse_semver("1.1.3+a.1"), *parse_semver("1.1.3+b")) == 0);
    // Leading zeros, empty identifiers, prefixes, surrounding spaces, wrong part counts and
    // non-ASCII characters are each rejected, and the error quotes the input as given.
    for (const char* bad : {"v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+", " 1.2.3", "1.2.3 ", "1.2.x", "", "1.2.3-é"}) {
        auto v = parse_semver(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error(), fmt::format("invalid version `{}`", bad));
    }
}

// The installed version is 1.1.3. 1.1.3-rc.1 sorts below it and 1.1.3+build.7 equals it, so
// neither is offered.
TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerRelease) {
    const struct {
        const char* version;
        bool offered;
    } cases[] = {
        {"1.1.4", true},   {"1.1.10", true},      {"1.2.0-rc.1", true},
        {"2.0.0", true},   {"1.1.3", false},      {"1.1.2", false},
        {"1.0.99", false}, {"1.1.3-rc.1", false}, {"1.1.3+build.7", false},
    };
    for (const auto& c : cases) {
        publish(c.version, kRelease, sign(kRelease));
        auto offer = updater().check();
        // check succeeds with an empty optional when there is nothing newer, so success and
        // presence are tested separately.
        ASSERT_TRUE(offer) << c.version << ": " << offer.error();
        EXPECT_EQ(offer->has_value(), c.offered) << c.version;
        if (c.offered) {
            EXPECT_EQ((*offer)->version, c.version);
            EXPECT_EQ((*offer)->notes, "Fixes");
            EXPECT_EQ((*offer)->pub_date, "2026-01-31T12:00:00Z");
            EXPECT_EQ((*offer)->url, world->server->url("/release"));
        }
    }
}

// StartsWith allows parser detail after the prefix, as in the "[" case. A missing linux-x86_64
// entry gets its own message without the prefix.
TEST(UpdateManifest, BadManifestsGetAClearError) {
    const SemVer current = *parse_semver("1.1.3");
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {"[", "invalid update manifest: "},
        {R"({"version":"1.2.0","version":"1.3.0"})", "invalid update manifest: duplicate field"},
        {R"({"notes":"x"})", "invalid update manifest: missing field `version`"},
        {R"({"version":"v1.2.0"})", "invalid update manifest: invalid version `v1.2.0`"},
        {R"({"version":"1.2.0","notes":5,"platforms":{}})",
         "invalid update manifest: invalid type: integer `5`, expected a string in `notes`"},
        {R"({"version":"1.2.0"})", "invalid update manifest: missing field `platforms`"},
        {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://h/v"}}})",
         "the update manifest offers no build for linux-x86_64"},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "invalid update manifest: missing field `url`"},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/v","size":-1}}})",
         "invalid update manifest: invalid value: integer `-1`, expected u64 in `size`"},
    };
    for (const auto& c : cases) {
        auto r = read_update_manifest(c.json, current);
        ASSERT_FALSE(r) << c.json;
        EXPECT_THAT(r.error(), StartsWith(c.error)) << c.json;
    }
    // An older or equal release needs no platform entry: there is simply no update.
    auto none = read_update_manifest(R"({"version":"1.1.3"})", current);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// The untrusted server offers 9.0.0, but the certificate check must fail before that offer is
// read.
TEST_F(UpdaterTest, RefusesPlainHttpBadCertificatesAndWrongHostNames) {
    world->untrusted_server->answer("/latest.json", {200, R"({"version":"9.0.0"})"});
    publish("1.1.4", kRelease, sign(kRelease));
    const int before = world->server->requests();

    auto http = updater("http://localhost:1/latest.json").check();
    ASSERT_FALSE(http);
    EXPECT_EQ(http.error(), "the update address must use HTTPS: http://localhost:1/latest.json");

    auto certificate = updater(world->untrusted_server->url("/latest.json")).check();
    ASSERT_FALSE(certificate);
    EXPECT_THAT(certificate.error(), StartsWith("cannot reach the update server: "));
    EXPECT_THAT(certificate.error(), HasSubstr("certificate"));

    // The certificate names localhost only.
    auto host = updater(world->server->url("/latest.json", "127.0.0.1")).check();
    ASSERT_FALSE(host);
    EXPECT_THAT(host.error(), StartsWith("cannot reach the update server: "));
    EXPECT_THAT(host.error(), HasSubstr("127.0.0.1"));
    EXPECT_EQ(world->server->requests(), before);

    auto missing = updater(world->server->url("/nothing-here.json")).check();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the update server answered HTTP 404");

    // The HTTPS rule also holds for download, whose offer here points at plain HTTP.
    UpdateOffer plain{"1.1.4", {}, {}, "http://localhost:1/release", sign(kRelease), {}};
    auto download = updater().download(plain, {});
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(), "the release download address must use HTTPS");
}

// The keys tried are empty, not Base64, Base64 of key text whose key line is too short, and the
// real key with its last eight Base64 characters cut off.
TEST_F(UpdaterTest, WithoutAUsableKeyEveryUpdateIsRefusedBeforeAnyRequest) {
    publish("1.1.4", kRelease, sign(kRelease));
    const int before = world->server->requests();
    const struct {
        std::string pubkey;
        const char* error;
    } cases[] = {
        {"", "this build has no release-signing key: updates are refused"},
        {"not base64!", "the release-signing key of this build is malformed: updates are refused"},
        {base64("untrusted comment: x\nRWQ=\n"),
         "the release-signing key of this build is malformed: updates are refused"},
        {world->release_pubkey.substr(0, world->release_pubkey.size() - 8),
         "the release-signing key of this build is malformed: updates are refused"},
    };
    for (const auto& c : cases) {
        Updater u = updater({}, c.pubkey);
        auto check = u.check();
        ASSERT_FALSE(check);
        EXPECT_EQ(check.error(), c.error);
        UpdateOffer offer{"1.1.4", {}, {}, world->server->url("/release"), sign(kRelease), {}};
        auto download = u.download(offer, {});
        ASSERT_FALSE(download);
        EXPECT_EQ(download.error(), c.error);
    }
    // The unchanged count shows that both check and download fail before contacting the server.
    EXPECT_EQ(world->server->requests(), before);
}

// Runs once with Content-Length and once without. The executable is rewritten each round because
// the first round installs over it.
TEST_F(UpdaterTest, InstallsAVerifiedReleaseThatTheRestartRuns) {
    for (const bool announce_length : {true, false}) {
        write_file(m_exe, kInstalled, fs::perms(0750));
        const std::string release = std::string(kRelease) + std::string(300000, '#') + "\n";
        publish("1.1.4", release, sign(release), announce_length);
        Updater u = updater();
        auto offer = u.check();
        ASSERT_TRUE(offer && *offer);

        std::vector<std::string> seen;
        std::uint64_t received = 0;
        // Consecutive progress reports are logged as a single "progress" entry, while the chunk
        // sizes are summed to compare with the release size.
        DownloadReports reports{
            [&](std::optional<std::uint64_t> length) {
                seen.push_back(length ? fmt::format("started {}", *length) : "started unknown");
            },
            [&](std::uint64_t chunk) {
                if (seen.back() != "progress") {
                    seen.push_back("progress");
                }
                received += chunk;
            },
            [&] { seen.push_back("finished"); },
        };
        auto downloaded = u.download(**offer, reports);
        ASSERT_TRUE(downloaded) << downloaded.error();
        // download only verifies and stores the file; the executable changes only in install.
        EXPECT_EQ(read_file(m_exe), kInstalled) << "nothing is replaced before install";
        EXPECT_EQ(downloaded->path().parent_path(), m_exe.parent_path());
        auto installed = u.install(std::move(*downloaded));
        ASSERT_TRUE(installed) << installed.error();

        const std::vector<std::string> expected = {
            announce_length ? fmt::format("started {}", release.size()) : "started unknown",
            "progress", "finished"};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(received, release.size());
        EXPECT_EQ(read_file(m_exe), release);
        // The installed file keeps the 0750 mode of the executable it replaced.
        EXPECT_EQ(fs::status(m_exe).permissions(), fs::perms(0750));
        EXPECT_TRUE(strays().empty());

        // The restart runs the recorded path, which now holds the new release.
        const pid_t child = fork();
        if (child == 0) {
            app::restart_program(m_exe, {"varnholt"});
            _exit(99);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 14) << status;
    }
}

TEST_F(UpdaterTest, ABadOrMissingSignatureLeavesTheExecutableUntouched) {
    const std::string release = kRelease;
    const std::string good = sign(release);
    std::string bad_comment = good;
    // Both version strings are 13 characters, so the signature keeps its layout and only the
    // signature over the trusted comment fails.
    bad_comment.replace(bad_comment.find("version:1.1.4"), 13, "version:9.9.9");
    const struct {
        const char* name;
        std::string served;
        std::string signature;
        std::string error;
    } cases[] = {
        {"tampered file", release + "rm -rf ~\n", good,
         "the downloaded file does not match its signature"},
        {"other key", release, sign(release, "other"),
         "the release was signed with another key (key id "},
        {"edited trusted comment", release, bad_comment,
         "the trusted comment of the release signature is not signed by the release key"},
        {"no signature", release, "", "the release has no signature"},
        {"truncated signature", release, good.substr(0, good.size() / 2),
         "the release signature is malformed"},
    };
    for (const auto& c : cases) {
        publish("1.1.4", c.served, c.signature);
        Updater u = updater();
        auto offer = u.check();
        ASSERT_TRUE(offer && *offer) << c.name;
        auto downloaded = u.download(**offer, {});
        ASSERT_FALSE(downloaded) << c.name;
        EXPECT_THAT(downloaded.error(), StartsWith(c.error)) << c.name;
        EXPECT_EQ(read_file(m_exe), kInstalled) << c.name;
        EXPECT_TRUE(strays().empty()) << c.name;
    }
}

// latest.json is not signed: it could offer an old release, with its own valid signature, as a
// new version. Only a signature whose signed comment names the offered version is taken.
TEST_F(UpdaterTest, AReleaseSignedForAnotherVersionIsRefused) {
    const std::string release = kRelease;
    // The comments tried are a wrong version, no version: word, a longer version that starts with
    // 1.1.4, a space after the colon, a prerelease of 1.1.4 and an empty comment.
    for (const char* comment :
         {"version:1.1.2 file:varnholt-linux-x86_64", "varnholt 1.1.4", "version:1.1.40",
          "version: 1.1.4", "file:varnholt-linux-x86_64 version:1.1.4-rc.1", ""}) {
        publish("1.1.4", release, sign(release, "release", comment));
        Updater u = updater();
        auto offer = u.check();
        ASSERT_TRUE(offer && *offer) << comment;
        auto downloaded = u.download(**offer, {});
        ASSERT_FALSE(downloaded) << comment;
        EXPECT_EQ(downloaded.error(), "the release signature is not for version 1.1.4") << comment;
        EXPECT_EQ(read_file(m_exe), kInstalled) << comment;
        EXPECT_TRUE(strays().empty()) << comment;
    }
    // The version's word may stand anywhere among the others.
    publish("1.1.4", release, sign(release, "release", "file:varnholt-linux-x86_64 version:1.1.4"));
    Updater u = updater();
    auto offer = u.check();
    ASSERT_TRUE(offer && *offer);
    EXPECT_TRUE(u.download(**offer, {}));
}

// A hostile or broken host: latest.json and the release are bounded in size and time, each with
// its own text, and nothing is left beside the executable.
TEST_F(UpdaterTest, ManifestAndDownloadAreBoundedInSizeAndTime) {
    using std::chrono::milliseconds;
    const std::string release = kRelease;
    const std::string signature = sign(release);
    // Tight limits of 1 MiB, 1.5 s in total and 0.4 s without data let the bounded cases end
    // quickly.
    UpdaterLimits quick;
    quick.download_max_bytes = 1 << 20;
    quick.download_deadline = milliseconds(1500);
    quick.stall_limit = milliseconds(400);

    // The manifest: over 64 KiB, announced or not, is refused; a broken one is not quoted.
    const std::string filler(kUpdateManifestMaxBytes, 'a');
    const std::string big = R"({"version":"1.1.4","notes":")" + filler + R"("})";
    for (const bool announce : {true, false}) {
        world->server->answer("/latest.json", {200, big, announce});
        auto check = updater({}, world->release_pubkey, quick).check();
        ASSERT_FALSE(check);
        EXPECT_EQ(check.error(), "the update manifest is larger than 64 KiB");
    }
    // The first 60000 bytes stay under the cap but cut the JSON short, so parsing fails.
    world->server->answer("/latest.json", {200, big.substr(0, 60000)});
    auto broken = updater().check();
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), StartsWith("invalid update manifest: "));
    EXPECT_LT(broken.error().size(), 200u) << broken.error();
    // The error stays short and does not quote the manifest's content.
    EXPECT_THAT(broken.error(), Not(HasSubstr("aaaa")));

    // A 100-byte piece repeated 1000 times, 100 ms apart, would take about 100 s and outruns the
    // 1500 ms deadline. Two pieces 5000 ms apart trip the 400 ms stall limit.
    const std::string piece(100, '#');
    const struct {
        const char* name;
        test::HttpsAnswer served;
        std::optional<std::uint64_t> size; // given by the manifest
        std::string error;
    } cases[] = {
        {"over the manifest's size, announced",
         {200, release + "#", true},
         release.size(),
         fmt::format("the release download is larger than the {} bytes the update manifest gives",
                     release.size())},
        {"over the manifest's size, unannounced",
         {200, release + "#", false},
         release.size(),
         fmt::format("the release download is larger than the {} bytes the update manifest gives",
                     release.size())},
        {"endless, no size given",
         {200, std::string(64 * 1024, '#'), false, 1000},
         {},
         "the release download is larger than 1 MiB"},
        {"a size over the cap does not raise it",
         {200, std::string(64 * 1024, '#'), false, 1000},
         std::uint64_t{1} << 40,
         "the release download is larger than 1 MiB"},
        {"a drip that never ends",
         {200, piece, false, 1000, milliseconds(100)},
         {},
         "the release download took longer than 1500 ms"},
        {"a stall",
         {200, piece, false, 2, milliseconds(5000)},
         {},
         "the update server sent nothing for 400 ms"},
    };
    for (const auto& c : cases) {
        // publish sets the manifest's size and a signed release, then the served answer for
        // /release is replaced by the case's body.
        publish("1.1.4", release, signature, true, c.size);
        world->server->answer("/release", c.served);
        Updater u = updater({}, world->release_pubkey, quick);
        auto offer = u.check();
        ASSERT_TRUE(offer && *offer) << c.name;
        auto downloaded = u.download(**offer, {});
        ASSERT_FALSE(downloaded) << c.name;
        EXPECT_EQ(downloaded.error(), c.error) << c.name;
        EXPECT_EQ(read_file(m_exe), kInstalled) << c.name;
        EXPECT_TRUE(strays().empty()) << c.name;
    }
}

// A read-only executable in a writable directory, or a writable executable in a read-only
// directory, is refused before anything is downloaded beside it.
TEST_F(UpdaterTest, AnExecutableTheUserCannotReplaceIsLeftToThePackageManager) {
    publish("1.1.4", kRelease, sign(kRelease));
    const struct {
        fs::perms file, dir;
    } cases[] = {{fs::perms(0555), fs::perms(0755)}, {fs::perms(0755), fs::perms(0555)}};
    for (const auto& c : cases) {
        // The directory is made writable first, since the previous case may have left it read-only
        // and the executable must be rewritten.
        fs::permissions(m_dir / "app", fs::perms(0755));
        write_file(m_exe, kInstalled, c.file);
        fs::permissions(m_dir / "app", c.dir);
        Updater u = updater();
        auto offer = u.check();
        ASSERT_TRUE(offer && *offer);
        auto downloaded = u.download(**offer, {});
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), "Varnholt is installed where this user cannot replace it: "
                                      "update through the package manager");
        EXPECT_EQ(read_file(m_exe), kInstalled);
        EXPECT_TRUE(strays().empty());
    }
}

// What scripts/release.sh makes, published as it is: latest.json at the address given to the
// script and the executable at its own. The updater offers, verifies and installs it.
TEST_F(UpdaterTest, InstallsWhatTheReleaseScriptMakes) {
    const fs::path out = m_dir / "out";
    const std::string manifest_url = world->server->url("/latest.json");
    const std::string release_url = world->server->url("/varnholt-linux-x86_64");
    run(fmt::format("VARNHOLT_RELEASE_EXECUTABLE={0} VARNHOLT_RELEASE_DIR={1} bash {2} "
                    "{3}/release.key {3}/release.pub {4} {5} 'Release notes'",
                    VARNHOLT_BINARY, out.string(), VARNHOLT_RELEASE_SCRIPT, world->dir.string(),
                    manifest_url, release_url));
    const std::string release = read_file(out / "varnholt-linux-x86_64");
    world->server->answer("/latest.json", {200, read_file(out / "latest.json")});
    world->server->answer("/varnholt-linux-x86_64", {200, release});

    // The script releases the project's version; a build older than any offers it.
    Updater u(UpdaterSettings{{manifest_url}, world->release_pubkey}, *parse_semver("0.0.0"),
              m_exe);
    // The build is treated as 0.0.0, so whatever version the script releases counts as newer.
    auto offer = u.check();
    ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error());
    EXPECT_EQ((*offer)->version, app::kVersionText);
    EXPECT_EQ((*offer)->notes, "Release notes");
    EXPECT_EQ((*offer)->size, release.size());
    // The script's trusted comment must name the version and the file name in the form the updater
    // matches.
    auto signature = parse_minisign_signature((*offer)->signature);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->trusted_comment,
              fmt::format("version:{} file:varnholt-linux-x86_64", app::kVersionText));
    auto downloaded = u.download(**offer, {});
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto installed = u.install(std::move(*downloaded));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(m_exe), release);
}

// The mutex keeps each emitted line whole, whatever thread emit is called from.
struct RecordedEvents final : session::EventSink {
    std::mutex mutex;
    std::vector<std::string> lines;
    void emit(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(mutex);
        lines.push_back(name + " " + payload);
    }
};

// Blocks on the future until the reply callback fires, whether the registry answers at once or
// from another thread.
session::CommandResult call(const bridge::ServiceRegistry& registry, const std::string& key) {
    std::promise<session::CommandResult> done;
    auto reply = done.get_future();
    registry.call(key, Json::object(), [&done](session::CommandResult r) { done.set_value(r); });
    return reply.get();
}

TEST_F(UpdaterTest, ThePageCommandsAnswerInTheShapesThePageReads) {
    const std::string release = kRelease;
    publish("1.1.4", release, sign(release));
    RecordedEvents events;
    bridge::UpdaterService service(events);
    bridge::ServiceRegistry registry;
    service.register_commands(registry);
    service.configure(std::make_unique<Updater>(updater()));

    // Before a check there is no offer to download, and before a download there is nothing to
    // install.
    auto early = call(registry, "plugin:updater|download_and_install");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "no update has been offered: check for one first");
    auto nothing = call(registry, "plugin:updater|install");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "no update has been downloaded");

    auto offer = call(registry, "plugin:updater|check");
    ASSERT_TRUE(offer) << offer.error();
    // The page receives version, notes and pub_date; the URL and signature are not sent.
    EXPECT_EQ(util::json_compact(*offer),
              R"({"version":"1.1.4","notes":"Fixes","pub_date":"2026-01-31T12:00:00Z"})");
    auto done = call(registry, "plugin:updater|download_and_install");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, Json(nullptr));
    EXPECT_EQ(read_file(m_exe), release);
    // kRelease is small, so a single Progress event carries the whole file.
    EXPECT_EQ(
        events.lines,
        (std::vector<std::string>{
            fmt::format(R"(updater_download {{"event":"Started","data":{{"contentLength":{}}}}})",
                        release.size()),
            fmt::format(R"(updater_download {{"event":"Progress","data":{{"chunkLength":{}}}}})",
                        release.size()),
            R"(updater_download {"event":"Finished"})"}));

    // The same offer again, through the two halves: the verified file waits beside the
    // executable until it is installed.
    ASSERT_TRUE(call(registry, "plugin:updater|check"));
    ASSERT_TRUE(call(registry, "plugin:updater|download"));
    // After the split download, the verified file is the one entry beside the executable until
    // install consumes it.
    EXPECT_EQ(strays().size(), 1u);
    ASSERT_TRUE(call(registry, "plugin:updater|install"));
    EXPECT_TRUE(strays().empty());

    publish("1.1.3", release, sign(release));
    // With only the installed version offered, check answers null.
    auto none = call(registry, "plugin:updater|check");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Json(nullptr));
}

} // namespace
} // namespace varnholt::shell::updater
