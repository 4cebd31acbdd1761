#include "updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "net/http_client.h"
#include "util/secret.h"
#include "util/utf8.h"

namespace varnholt::shell::updater {
namespace {

using util::Json;

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// "invalid update manifest: {why}". The manifest comes from the network and the reader's texts
// quote what they read (the JSON reader its last token, which may be most of the text): only its
// first words are kept.
std::unexpected<std::string> manifest_error(std::string_view why) {
    constexpr std::size_t kMaxWhy = 120;
    if (const auto cut = why.find("; last read: "); cut != std::string_view::npos) {
        why = why.substr(0, cut);
    }
    std::string text(util::utf8_prefix_bytes(why, kMaxWhy));
    if (text.size() < why.size()) {
        text += "\u2026";
    }
    return fail(fmt::format("invalid update manifest: {}", text));
}

// "64 KiB", "512 MiB", "1000 bytes"
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib * kib;
    if (bytes >= mib && bytes % mib == 0) {
        return fmt::format("{} MiB", bytes / mib);
    }
    if (bytes >= kib && bytes % kib == 0) {
        return fmt::format("{} KiB", bytes / kib);
    }
    return fmt::format("{} bytes", bytes);
}

// "30 minutes", "60 seconds", "250 ms"
std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms >= 120'000 && ms % 60'000 == 0) {
        return fmt::format("{} minutes", ms / 60'000);
    }
    if (ms >= 2'000 && ms % 1'000 == 0) {
        return fmt::format("{} seconds", ms / 1'000);
    }
    return fmt::format("{} ms", ms);
}

// Whether the trusted comment (words apart by white space) has the word "version:{version}".
bool names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = fmt::format("version:{}", version);
    std::size_t at = 0;
    while (at < comment.size()) {
        const std::size_t begin = comment.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(comment.find_first_of(" \t", begin), comment.size());
        if (comment.substr(begin, end - begin) == wanted) {
            return true;
        }
        at = end;
    }
    return false;
}

std::string errno_text() {
    return std::strerror(errno);
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() && util::ascii_lower(url.substr(0, scheme.size())) == scheme;
}

std::expected<MinisignPublicKey, std::string> key_from_setting(std::string_view b64) {
    if (b64.empty()) {
        return fail("this build has no release-signing key: updates are refused");
    }
    const std::unexpected<std::string> malformed(
        "the release-signing key of this build is malformed: updates are refused");
    std::string text(b64.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (!util::sodium_ready() ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(),
                          b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size()) {
        return malformed;
    }
    text.resize(length);
    auto key = parse_minisign_public_key(text);
    if (!key) {
        return malformed;
    }
    return *key;
}

// One GET over HTTPS only (redirects too), through the one HTTP layer: verified against the
// system's certificate authorities or SSL_CERT_FILE / SSL_CERT_DIR, through the environment's
// proxy. The body goes to `sink` when one is given, else into the answer, exactly as sent: no
// Accept-Encoding is sent and nothing is decoded. A sink's refusal ends the transfer with its text.
// At most `max_body` bytes are taken (an announced length over it is not read at all), and the
// transfer ends at the deadline; `too_large` and `too_late` say so.
struct GetLimits {
    net::Limits time;
    std::uint64_t max_body = 0;
    std::string too_large;
    std::string too_late;
};

std::expected<std::string, std::string> https_get(const std::string& url, net::BodySink* sink,
                                                  const GetLimits& limits) {
    const net::HttpClient http(net::ClientOptions{.https_only = true, .max_redirects = 10});
    const net::Request request{net::Method::Get, url, {}, nullptr, limits.max_body, sink};
    auto answer = http.perform(request, limits.time);
    if (!answer) {
        switch (answer.error().kind) {
        case net::Failure::Kind::Local:
            return fail(answer.error().detail);
        case net::Failure::Kind::TooLarge:
            return fail(limits.too_large);
        case net::Failure::Kind::Deadline:
            return fail(limits.too_late);
        case net::Failure::Kind::Stalled:
            return fail(fmt::format("the update server sent nothing for {}",
                                    duration_text(limits.time.stall_limit)));
        default:
            return fail(fmt::format("cannot reach the update server: {}", answer.error().detail));
        }
    }
    if (answer->status < 200 || answer->status > 299) {
        return fail(fmt::format("the update server answered HTTP {}", answer->status));
    }
    return std::move(answer->body);
}

// Connecting may take 30 seconds; after that a server that sends nothing for the stall limit ends
// the transfer instead of leaving the page waiting, and so does the deadline, for a server that
// sends a little now and then for ever.
net::Limits transfer_limits(std::chrono::milliseconds stall, std::chrono::milliseconds deadline) {
    net::Limits limits;
    limits.connect_limit = std::chrono::seconds(30);
    limits.wait_limit = limits.wait_budget = limits.stall_limit = stall;
    limits.deadline = std::chrono::steady_clock::now() + deadline;
    return limits;
}

// The release as it arrives: written beside the executable, hashed and reported.
class ReleaseSink final : public net::BodySink {
  public:
    ReleaseSink(util::NewFile& file, Blake2bHasher& hasher, const DownloadReports& reports)
        : m_file(file), m_hasher(hasher), m_reports(reports) {}
    bool begin(std::optional<std::uint64_t> length) override {
        if (m_reports.started) {
            m_reports.started(length);
        }
        return true;
    }
    bool write(std::string_view piece) override {
        if (auto written = m_file.write(piece); !written) {
            m_failure = fmt::format("cannot write the update: {}", written.error().message());
            return false;
        }
        m_hasher.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        if (m_reports.progress) {
            m_reports.progress(piece.size());
        }
        return true;
    }
    std::string failure() const override { return m_failure; }

  private:
    util::NewFile& m_file;
    Blake2bHasher& m_hasher;
    const DownloadReports& m_reports;
    std::string m_failure;
};

bool in_group(gid_t gid) {
    if (getegid() == gid) {
        return true;
    }
    const int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// By the file's permission bits alone: the superuser, who may write anything, still does not
// replace a program whose file is not marked writable for it, such as one the package manager
// installed.
bool marked_writable(const struct stat& st) {
    if (st.st_uid == geteuid()) {
        return (st.st_mode & S_IWUSR) != 0;
    }
    if (in_group(st.st_gid)) {
        return (st.st_mode & S_IWGRP) != 0;
    }
    return (st.st_mode & S_IWOTH) != 0;
}

bool writable(const std::filesystem::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && marked_writable(st) &&
           faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0;
}

// The executable is replaced by a rename in its directory: both must be writable.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& executable) {
    struct stat st {};
    if (stat(executable.c_str(), &st) != 0) {
        return fail(fmt::format("cannot replace the installed program: {}", errno_text()));
    }
    if (!writable(executable) || !writable(executable.parent_path())) {
        return fail(std::string(kInstalledBySystem));
    }
    return {};
}

bool permission_error(int e) {
    return e == EACCES || e == EPERM || e == EROFS;
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& obj,
                                                                     std::string_view key) {
    const Json* v = util::json_optional_member(obj, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    auto text = util::json_string(*v);
    if (!text) {
        return manifest_error(fmt::format("{} in `{}`", text.error(), key));
    }
    return *text;
}

std::expected<std::string, std::string> required_text(const Json& obj, std::string_view key) {
    auto v = util::json_member(obj, key);
    if (!v) {
        return manifest_error(v.error());
    }
    auto text = util::json_string(**v);
    if (!text) {
        return manifest_error(fmt::format("{} in `{}`", text.error(), key));
    }
    return *text;
}

} // namespace

UpdaterSettings updater_settings_from_json(const Json& settings) {
    UpdaterSettings s;
    if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (e.is_string()) {
                s.endpoints.push_back(e.get<std::string>());
            }
        }
    }
    if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) {
        s.pubkey = it->get<std::string>();
    }
    return s;
}

std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view json,
                                                                            const SemVer& current) {
    auto doc = util::parse_json_strict(json);
    if (!doc) {
        return manifest_error(doc.error());
    }
    if (!doc->is_object()) {
        return fail("invalid update manifest: expected an object");
    }
    UpdateOffer offer;
    auto version = required_text(*doc, "version");
    if (!version) {
        return fail(version.error());
    }
    auto parsed = parse_semver(*version);
    if (!parsed) {
        return manifest_error(parsed.error());
    }
    offer.version = *version;
    auto notes = optional_text(*doc, "notes");
    auto pub_date = optional_text(*doc, "pub_date");
    if (!notes || !pub_date) {
        return fail(!notes ? notes.error() : pub_date.error());
    }
    offer.notes = *notes;
    offer.pub_date = *pub_date;
    if (compare_semver(*parsed, current) <= 0) {
        return std::nullopt;
    }
    auto platforms = util::json_member(*doc, "platforms");
    if (!platforms || !(*platforms)->is_object()) {
        return manifest_error(platforms ? "`platforms` is not an object" : platforms.error());
    }
    const Json* entry = util::json_optional_member(**platforms, kUpdatePlatform);
    if (entry == nullptr) {
        return fail(fmt::format("the update manifest offers no build for {}", kUpdatePlatform));
    }
    if (!entry->is_object()) {
        return fail(fmt::format("invalid update manifest: `{}` is not an object", kUpdatePlatform));
    }
    auto url = required_text(*entry, "url");
    auto signature = optional_text(*entry, "signature");
    if (!url || !signature) {
        return fail(!url ? url.error() : signature.error());
    }
    offer.url = *url;
    offer.signature = signature->value_or("");
    if (const Json* size = util::json_optional_member(*entry, "size")) {
        auto bytes = util::json_u64(*size);
        if (!bytes) {
            return manifest_error(fmt::format("{} in `size`", bytes.error()));
        }
        offer.size = *bytes;
    }
    return offer;
}

Updater::Updater(UpdaterSettings settings, SemVer current, std::filesystem::path executable,
                 UpdaterLimits limits)
    : m_key(key_from_setting(settings.pubkey)), m_endpoints(std::move(settings.endpoints)),
      m_current(std::move(current)), m_executable(std::move(executable)), m_limits(limits) {}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
    // Without a usable key nothing could be installed: no request is made at all.
    if (!m_key) {
        return fail(m_key.error());
    }
    if (m_endpoints.empty()) {
        return fail("this build has no update address");
    }
    std::string last_error;
    for (const auto& endpoint : m_endpoints) {
        if (!is_https(endpoint)) {
            return fail(fmt::format("the update address must use HTTPS: {}", endpoint));
        }
        const GetLimits limits{transfer_limits(m_limits.stall_limit, m_limits.check_deadline),
                               kUpdateManifestMaxBytes,
                               fmt::format("the update manifest is larger than {}",
                                           size_text(kUpdateManifestMaxBytes)),
                               fmt::format("cannot reach the update server: no answer within {}",
                                           duration_text(m_limits.check_deadline))};
        auto got = https_get(endpoint, nullptr, limits);
        if (got) {
            return read_update_manifest(*got, m_current);
        }
        last_error = got.error();
    }
    return fail(last_error);
}

std::expected<VerifiedRelease, std::string>
Updater::download(const UpdateOffer& offer, const DownloadReports& reports) const {
    if (!m_key) {
        return fail(m_key.error());
    }
    if (auto ok = check_replaceable(m_executable); !ok) {
        return fail(ok.error());
    }
    if (!is_https(offer.url)) {
        return fail("the release download address must use HTTPS");
    }
    if (offer.signature.empty()) {
        return fail("the release has no signature");
    }
    auto signature = parse_minisign_signature(offer.signature);
    if (!signature) {
        return fail(signature.error());
    }

    // Beside the executable, so that installing is a rename within one directory; readable by
    // this user only until it is verified and installed.
    auto file = util::NewFile::create(m_executable, util::FileMode{0600});
    if (!file) {
        return fail(permission_error(file.error().value())
                        ? std::string(kInstalledBySystem)
                        : fmt::format("cannot write the update: {}", file.error().message()));
    }
    VerifiedRelease release(std::move(*file));

    Blake2bHasher hasher;
    ReleaseSink sink(*release.m_file, hasher, reports);
    // The manifest is not signed: a size it gives may lower the cap, never raise it.
    const bool sized = offer.size && *offer.size <= m_limits.download_max_bytes;
    const GetLimits limits{
        transfer_limits(m_limits.stall_limit, m_limits.download_deadline),
        sized ? *offer.size : m_limits.download_max_bytes,
        sized ? fmt::format("the release download is larger than the {} bytes the update "
                            "manifest gives",
                            *offer.size)
              : fmt::format("the release download is larger than {}",
                            size_text(m_limits.download_max_bytes)),
        fmt::format("the release download took longer than {}",
                    duration_text(m_limits.download_deadline))};
    if (auto got = https_get(offer.url, &sink, limits); !got) {
        return fail(got.error());
    }
    if (reports.finished) {
        reports.finished();
    }
    if (auto verified = verify_minisign(*m_key, *signature, hasher.finish()); !verified) {
        return fail(verified.error());
    }
    // An older release keeps its valid signature: only the signed comment ties it to a version.
    if (!names_version(signature->trusted_comment, offer.version)) {
        return fail(fmt::format("the release signature is not for version {}", offer.version));
    }
    return release;
}

std::expected<void, std::string> Updater::install(VerifiedRelease release) const {
    if (auto ok = check_replaceable(m_executable); !ok) {
        return fail(ok.error());
    }
    struct stat st {};
    if (stat(m_executable.c_str(), &st) != 0) {
        return fail(fmt::format("cannot replace the installed program: {}", errno_text()));
    }
    if (auto kept = release.m_file->set_mode(st.st_mode & 07777); !kept) {
        return fail(
            fmt::format("cannot replace the installed program: {}", kept.error().message()));
    }
    // Flushed, renamed over the executable, and the folder flushed so the rename is durable.
    if (auto replaced = release.m_file->commit(); !replaced) {
        return fail(permission_error(replaced.error().value())
                        ? std::string(kInstalledBySystem)
                        : fmt::format("cannot replace the installed program: {}",
                                      replaced.error().message()));
    }
    return {};
}

} // namespace varnholt::shell::updater
