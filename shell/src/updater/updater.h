#pragma once
// The shell's updater: finds a newer signed release, downloads it beside the installed executable,
// verifies its minisign signature and renames it over the executable. No GTK in here; the page's
// commands are in updater_service.h.
//
// The update manifest latest.json, fetched over HTTPS from the build's update address:
//   {
//     "version": "1.2.0",                    semantic version of the release, no leading "v"
//     "notes": "…",                          optional text (or null)
//     "pub_date": "2026-01-31T12:00:00Z",    optional text (or null)
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/varnholt",       the executable itself, over HTTPS
//         "signature": "untrusted comment: …\n…\ntrusted comment: …\n…\n",
//                                            the text of its .minisig file (prehashed), whose
//                                            trusted comment names the version: "version:1.2.0 …"
//         "size": 12345678                   optional: the executable's size in bytes
//       }
//     }
//   }
// Members are read strictly (a member given twice is refused); other members and platforms are
// ignored. Only a strictly newer version is offered.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.h"
#include "updater/semver.h"
#include "util/files.h"
#include "util/json.h"

namespace varnholt::shell::updater {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// The updater's settings of the build: the addresses of latest.json (tried in order) and the
// release-signing public key, Base64 of its two-line text.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// From the application context's {"endpoints": [...], "pubkey": "..."}; other keys are ignored,
// and nothing relaxes the transport (plain HTTP, invalid certificates and host names stay refused).
UpdaterSettings updater_settings_from_json(const util::Json& settings);

struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature; // may be empty: the download then refuses it
    std::optional<std::uint64_t> size;
};

// latest.json is small; anything longer is refused unread.
inline constexpr std::uint64_t kUpdateManifestMaxBytes = 64 * 1024;

// What a check and a download may take; tests shrink them.
struct UpdaterLimits {
    std::uint64_t download_max_bytes = 512ULL << 20; // when the offer gives no size
    std::chrono::milliseconds check_deadline{std::chrono::seconds(60)};
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
    std::chrono::milliseconds stall_limit{std::chrono::seconds(60)}; // nothing arrives
};

// Reads latest.json; the offer when its version is strictly newer than `current`, nullopt
// otherwise. Errors: "invalid update manifest: {why}" (never quoting more than a few words of the
// text), "the update manifest offers no build for linux-x86_64".
std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view json,
                                                                            const SemVer& current);

// What a download reports, in this order: started once (the announced length, if any), progress
// for every piece of the body as it arrives (the pieces add up to the body), finished once.
struct DownloadReports {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// A downloaded, verified release waiting beside the executable; removed unless installed.
class VerifiedRelease {
  public:
    const std::filesystem::path& path() const { return m_file->temp_path(); }

  private:
    friend class Updater;
    explicit VerifiedRelease(util::NewFile file)
        : m_file(std::make_unique<util::NewFile>(std::move(file))) {}

    std::unique_ptr<util::NewFile> m_file;
};

// Shown when the executable cannot be replaced by the user running it.
inline constexpr std::string_view kInstalledBySystem =
    "Varnholt is installed where this user cannot replace it: update through the package manager";

class Updater {
  public:
    // `executable` is the installed program, as recorded at start-up (app::running_executable()).
    Updater(UpdaterSettings settings, SemVer current, std::filesystem::path executable,
            UpdaterLimits limits = {});

    // Fetches latest.json. Errors: the key's ("this build has no release-signing key: updates are
    // refused", "the release-signing key of this build is malformed: updates are refused"),
    // "this build has no update address", "the update address must use HTTPS: {url}", "cannot
    // reach the update server: {why}", "the update server answered HTTP {status}", "the update
    // server sent nothing for {stall_limit}", "the update manifest is larger than 64 KiB", and
    // those of read_update_manifest.
    std::expected<std::optional<UpdateOffer>, std::string> check() const;

    // Downloads the release to a temporary file beside the executable and verifies it; nothing is
    // replaced, and nothing is left behind when it fails. Errors: the key's, kInstalledBySystem,
    // "the release download address must use HTTPS", "the release has no signature", those of
    // parse_minisign_signature and verify_minisign, "the release signature is not for version
    // {version}" (its verified trusted comment names no other), the transfer's as for check(),
    // "the release download is larger than the {size} bytes the update manifest gives", "the
    // release download is larger than {download_max_bytes}", "the release download took longer
    // than {download_deadline}", and "cannot write the update: {why}".
    std::expected<VerifiedRelease, std::string> download(const UpdateOffer& offer,
                                                         const DownloadReports& reports) const;

    // Renames the release over the executable, keeping the executable's mode bits. Errors:
    // kInstalledBySystem, "cannot replace the installed program: {why}".
    std::expected<void, std::string> install(VerifiedRelease release) const;

    const std::filesystem::path& executable() const { return m_executable; }

  private:
    std::expected<MinisignPublicKey, std::string> m_key;
    std::vector<std::string> m_endpoints;
    SemVer m_current;
    std::filesystem::path m_executable;
    UpdaterLimits m_limits;
};

} // namespace varnholt::shell::updater
