#include "updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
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
std::expected<std::string, std::string> https_get(const std::string& url, net::BodySink* sink,
                                                  const net::Limits& limits) {
    const net::HttpClient http(net::ClientOptions{.https_only = true, .max_redirects = 10});
    const net::Request request{
        net::Method::Get, url, {}, nullptr, std::numeric_limits<std::uint64_t>::max(), sink};
    auto answer = http.perform(request, limits);
    if (!answer) {
        if (answer.error().kind == net::Failure::Kind::Local) {
            return fail(answer.error().detail);
        }
        return fail(fmt::format("cannot reach the update server: {}", answer.error().detail));
    }
    if (answer->status < 200 || answer->status > 299) {
        return fail(fmt::format("the update server answered HTTP {}", answer->status));
    }
    return std::move(answer->body);
}

// Connecting may take 30 seconds; after that a server that sends nothing for a minute ends the
// transfer instead of leaving the page waiting for ever.
net::Limits transfer_limits() {
    net::Limits limits;
    limits.connect_limit = std::chrono::seconds(30);
    limits.wait_limit = limits.wait_budget = limits.stall_limit = std::chrono::seconds(60);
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
        return fail(fmt::format("invalid update manifest: {} in `{}`", text.error(), key));
    }
    return *text;
}

std::expected<std::string, std::string> required_text(const Json& obj, std::string_view key) {
    auto v = util::json_member(obj, key);
    if (!v) {
        return fail(fmt::format("invalid update manifest: {}", v.error()));
    }
    auto text = util::json_string(**v);
    if (!text) {
        return fail(fmt::format("invalid update manifest: {} in `{}`", text.error(), key));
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
        return fail(fmt::format("invalid update manifest: {}", doc.error()));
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
        return fail(fmt::format("invalid update manifest: {}", parsed.error()));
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
        return fail(fmt::format("invalid update manifest: {}",
                                platforms ? "`platforms` is not an object" : platforms.error()));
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
    return offer;
}

Updater::Updater(UpdaterSettings settings, SemVer current, std::filesystem::path executable)
    : m_key(key_from_setting(settings.pubkey)), m_endpoints(std::move(settings.endpoints)),
      m_current(std::move(current)), m_executable(std::move(executable)) {}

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
        net::Limits limits = transfer_limits();
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    if (auto got = https_get(offer.url, &sink, transfer_limits()); !got) {
        return fail(got.error());
    }
    if (reports.finished) {
        reports.finished();
    }
    if (auto verified = verify_minisign(*m_key, *signature, hasher.finish()); !verified) {
        return fail(verified.error());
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
