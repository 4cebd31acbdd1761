// Workspace set-up and manifest timing for the benchmark harness (bench/harness.py), and large
// workspaces for the end-to-end suite.
//
//   bench_workspace seed ENDPOINT BUCKET PASSPHRASE ENTRIES LOCKS [FOLDERS]
//       Adds ENTRIES manifest entries (no blobs behind them) to a workspace that setup_bucket has
//       already connected to, and writes a live timed lock held by someone else for the first
//       LOCKS of them, so that a listing has that much to read. The entries take turns among the
//       first FOLDERS of five folders, the root first (default 5; 1 puts them all in the root).
//   bench_workspace junk ENDPOINT BUCKET COUNT
//       Writes COUNT one-byte objects under .varnholt/locks/, none a lock record, as anyone with
//       the bucket's keys could.
//   bench_workspace rename ENDPOINT BUCKET PASSPHRASE FILE_ID NAME
//       Gives the manifest entry FILE_ID the name NAME, whatever its length or characters, as a
//       member's own client could (the upload commands refuse names of 256 bytes or more).
//   bench_workspace manifest ENDPOINT BUCKET ENTRIES ROUNDS
//       Saves and fetches a manifest of ENTRIES entries through a byte-counting loopback relay;
//       each round is a cold fetch (empty cache), a warm fetch (answered 304) and a save.
//   bench_workspace parse ROUNDS ENTRIES...
//       Reads the stored JSON text of a manifest of each ENTRIES count; no storage involved.
//
// Prints one JSON object on standard output; failures go to standard error with exit status 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/fifo_mutex.h"
#include "runtime/limited.h"
#include "session/connect.h"
#include "store/layout.h"
#include "store/lock_records.h"
#include "store/manifest.h"
#include "store/s3_client.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/secret.h"
#include "util/time.h"

namespace {

namespace store = varnholt::store;
namespace session = varnholt::session;
namespace runtime = varnholt::runtime;
namespace util = varnholt::util;

// moto checks no signatures; these are the fixture's dummy credentials.
constexpr const char* kAccessKey = "testing";
constexpr const char* kSecretKey = "testing";
constexpr const char* kRegion = "us-east-1";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_workspace: %s\n", what.c_str());
    std::exit(1);
}

// Entries shaped like a real workspace: a few folders, sizes and uploaders, distinct content.
void add_entries(store::Manifest& manifest, std::size_t count, std::size_t folders) {
    static const char* kFolders[] = {"", "drawings", "drawings/site-a", "reports", "archive/2024"};
    static const char* kPeople[] = {"Ada", "Bea", "Cyril"};
    const util::UtcTime now = util::system_now();
    for (std::size_t i = 0; i < count; ++i) {
        store::FileEntry entry;
        entry.name = fmt::format("document-{:05}.pdf", i);
        entry.folder = kFolders[i % folders];
        entry.size = 1000 + i * 7919 % 5'000'000;
        entry.checksum_sha256 = util::random_hex(32);
        entry.uploaded_by = kPeople[i % std::size(kPeople)];
        entry.uploaded_at = now;
        entry.version = static_cast<std::uint32_t>(1 + i % 4);
        std::string id;
        do {
            id = util::random_hex(6);
        } while (manifest.files.contains(id));
        manifest.files.emplace(std::move(id), std::move(entry));
    }
}

struct Workspace {
    store::S3Client client;
    store::WorkspaceKey key{};
    store::ManifestCache cache;
    runtime::FifoMutex commit_mutex;
    std::string display_name = "bench";

    explicit Workspace(store::S3Client c) : client(std::move(c)) {}
    ~Workspace() { util::wipe(key.data(), key.size()); }
    store::WorkspaceHandle handle() {
        return {client, key, cache, commit_mutex, display_name, util::system_clock()};
    }
};

// Derives the workspace key of a bucket that setup_bucket has connected to.
void unlock(Workspace& ws, const std::string& passphrase) {
    auto salt_bytes = store::get_object(ws.client, store::kSaltKey, store::kSmallObjectMaxBytes);
    if (!salt_bytes || salt_bytes->size() != session::kSaltBytes)
        fail("the bucket has no salt; connect with setup_bucket first");
    session::WorkspaceSalt salt{};
    std::memcpy(salt.data(), salt_bytes->data(), salt.size());
    auto key = session::derive_workspace_key(passphrase, salt);
    if (!key)
        fail("key derivation failed");
    ws.key = *key;
    util::wipe(key->data(), key->size());
}

int seed(const std::string& endpoint, const std::string& bucket, const std::string& passphrase,
         std::size_t entries, std::size_t locks, std::size_t folders) {
    if (folders < 1 || folders > 5)
        fail("FOLDERS is between 1 and 5");
    Workspace ws(store::build_s3_client(endpoint, bucket, kAccessKey, kSecretKey, kRegion));
    unlock(ws, passphrase);

    std::vector<std::string> ids;
    auto changed = store::with_manifest_transaction(
        ws.handle(), [&](store::Manifest& manifest) -> std::expected<void, store::AppError> {
            store::Manifest added;
            add_entries(added, entries, folders);
            for (auto& [id, entry] : added.files) {
                ids.push_back(id);
                manifest.files.insert_or_assign(id, std::move(entry));
            }
            return {};
        });
    if (!changed)
        fail("manifest: " + changed.error().display());

    locks = std::min(locks, ids.size());
    std::atomic<std::size_t> failed{0};
    runtime::for_each_limited_n(locks, 16, [&](std::size_t i) {
        auto lock = store::new_timed_lock(ids[i], "Bea", 24);
        if (!lock) {
            ++failed;
            return;
        }
        auto body = store::lock_file_json(*lock);
        if (!body || !store::put_object(ws.client, store::lock_object_key(ids[i]), *body, false))
            ++failed;
    });
    if (failed > 0)
        fail(fmt::format("{} lock objects could not be written", failed.load()));
    std::printf("{\"entries\":%zu,\"locks\":%zu}\n", ids.size(), locks);
    return 0;
}

int junk(const std::string& endpoint, const std::string& bucket, std::size_t count) {
    const store::S3Client client =
        store::build_s3_client(endpoint, bucket, kAccessKey, kSecretKey, kRegion);
    std::atomic<std::size_t> failed{0};
    runtime::for_each_limited_n(count, 16, [&](std::size_t i) {
        if (!store::put_object(client, fmt::format(".varnholt/locks/junk-{}.lock", i), "x", false))
            ++failed;
    });
    if (failed > 0)
        fail(fmt::format("{} junk objects could not be written", failed.load()));
    std::printf("{\"junk\":%zu}\n", count);
    return 0;
}

// What a member's own client could write: any name, of any length or character, which the upload
// commands would have refused.
int rename_entry(const std::string& endpoint, const std::string& bucket,
                 const std::string& passphrase, const std::string& file_id,
                 const std::string& name) {
    Workspace ws(store::build_s3_client(endpoint, bucket, kAccessKey, kSecretKey, kRegion));
    unlock(ws, passphrase);
    auto changed = store::with_manifest_transaction(
        ws.handle(), [&](store::Manifest& manifest) -> std::expected<void, store::AppError> {
            auto entry = manifest.files.find(file_id);
            if (entry == manifest.files.end())
                fail("no entry " + file_id);
            entry->second.name = name;
            return {};
        });
    if (!changed)
        fail("manifest: " + changed.error().display());
    std::printf("{\"renamed\":\"%s\"}\n", file_id.c_str());
    return 0;
}

// A loopback TCP relay in front of the store that counts the bytes it carries each way.
class CountingRelay {
  public:
    explicit CountingRelay(std::uint16_t upstream_port) : m_upstream_port(upstream_port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(0);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 64) != 0)
            fail("relay: cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~CountingRelay() {
        m_stop = true;
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (auto& t : m_pipes)
            t.join();
        ::close(m_listener);
    }

    std::string endpoint() const { return fmt::format("http://127.0.0.1:{}", m_port); }
    std::uint64_t sent() const { return m_up; }       // client → store
    std::uint64_t received() const { return m_down; } // store → client

  private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    void accept_loop() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = loopback(m_upstream_port);
            if (upstream < 0 ||
                ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                if (upstream >= 0)
                    ::close(upstream);
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_pipes.emplace_back([this, client, upstream] { pipe(client, upstream); });
        }
    }

    void pipe(int client, int upstream) {
        std::vector<char> buf(256 * 1024);
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(fds, 2, 50) <= 0)
                continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(fds[side].fd, buf.data(), buf.size());
                if (n <= 0) {
                    closed = true;
                    break;
                }
                (side == 0 ? m_up : m_down) += static_cast<std::uint64_t>(n);
                const int to = fds[1 - side].fd;
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    off += w;
                }
            }
            if (closed)
                break;
        }
        ::close(client);
        ::close(upstream);
    }

    std::uint16_t m_upstream_port = 0;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_up{0};
    std::atomic<std::uint64_t> m_down{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_pipes;
};

std::uint16_t port_of(const std::string& endpoint) {
    const auto colon = endpoint.rfind(':');
    if (!endpoint.starts_with("http://127.0.0.1:") || colon == std::string::npos)
        fail("the endpoint must be http://127.0.0.1:PORT");
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)));
}

struct Phase {
    std::vector<double> seconds;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;

    util::Json json() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return {{"median_s", s.empty() ? 0.0 : s[s.size() / 2]},
                {"sent_bytes", sent},
                {"received_bytes", received}};
    }
};

int manifest(const std::string& endpoint, const std::string& bucket, std::size_t entries,
             int rounds) {
    CountingRelay relay(port_of(endpoint));
    Workspace ws(store::build_s3_client(relay.endpoint(), bucket, kAccessKey, kSecretKey, kRegion));
    randombytes_buf(ws.key.data(), ws.key.size());
    store::Manifest m;
    randombytes_buf(m.salt.data(), m.salt.size());
    add_entries(m, entries, 5);
    if (auto saved = store::save_manifest(ws.handle(), m); !saved)
        fail("first save: " + saved.error().display());

    // Times one call and the bytes it moved; the last round's bytes are kept (they repeat).
    auto timed = [&](Phase& phase, auto&& call) {
        const std::uint64_t up = relay.sent(), down = relay.received();
        const auto start = std::chrono::steady_clock::now();
        call();
        phase.seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        phase.sent = relay.sent() - up;
        phase.received = relay.received() - down;
    };
    Phase cold, warm, save;
    std::size_t sealed_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        store::SharedManifest fetched;
        ws.cache.clear();
        timed(cold, [&] {
            auto got = store::fetch_manifest(ws.handle());
            if (!got)
                fail("fetch: " + got.error().display());
            fetched = std::move(*got);
        });
        if (fetched->files.size() != entries)
            fail("the fetched manifest lost entries");
        timed(warm, [&] {
            if (auto got = store::fetch_manifest(ws.handle()); !got)
                fail("warm fetch: " + got.error().display());
        });
        timed(save, [&] {
            if (auto saved = store::save_manifest(ws.handle(), *fetched); !saved)
                fail("save: " + saved.error().display());
        });
        if (auto raw = store::get_object(ws.client, store::kManifestKey, store::kManifestMaxBytes))
            sealed_bytes = raw->size();
    }
    util::Json out = {{"entries", entries},
                      {"sealed_bytes", sealed_bytes},
                      {"fetch_cold", cold.json()},
                      {"fetch_warm", warm.json()},
                      {"save", save.json()}};
    std::printf("%s\n", util::json_compact(out).c_str());
    return 0;
}

// Reads the stored (compact) text of manifests of each size, the JSON reader and the record
// reader together, without storage or sealing; reports the median of the rounds.
int parse(const std::vector<std::size_t>& sizes, int rounds) {
    util::Json out = util::Json::array();
    for (const std::size_t entries : sizes) {
        std::string text;
        {
            store::Manifest m;
            add_entries(m, entries, 5);
            text = store::manifest_compact_json(m);
        }
        std::vector<double> seconds;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            auto parsed = store::parse_manifest_json(text);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!parsed || parsed->files.size() != entries)
                fail("parse: the manifest did not read back whole");
        }
        std::sort(seconds.begin(), seconds.end());
        out.push_back({{"entries", entries},
                       {"text_bytes", text.size()},
                       {"median_s", seconds[seconds.size() / 2]}});
    }
    std::printf("%s\n", util::json_compact(out).c_str());
    return 0;
}

std::size_t count_arg(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0')
        fail(fmt::format("not a count: {}", text));
    return static_cast<std::size_t>(v);
}

} // namespace

int main(int argc, char** argv) {
    if (!util::sodium_ready())
        fail("libsodium failed to start");
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "seed" && (argc == 7 || argc == 8))
        return seed(argv[2], argv[3], argv[4], count_arg(argv[5]), count_arg(argv[6]),
                    argc == 8 ? count_arg(argv[7]) : 5);
    if (cmd == "junk" && argc == 5)
        return junk(argv[2], argv[3], count_arg(argv[4]));
    if (cmd == "rename" && argc == 7)
        return rename_entry(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (cmd == "manifest" && argc == 6)
        return manifest(argv[2], argv[3], count_arg(argv[4]), static_cast<int>(count_arg(argv[5])));
    if (cmd == "parse" && argc >= 4) {
        std::vector<std::size_t> sizes;
        for (int i = 3; i < argc; ++i)
            sizes.push_back(count_arg(argv[i]));
        return parse(sizes, static_cast<int>(count_arg(argv[2])));
    }
    std::fputs("usage: bench_workspace seed ENDPOINT BUCKET PASSPHRASE ENTRIES LOCKS [FOLDERS]\n"
               "       bench_workspace junk ENDPOINT BUCKET COUNT\n"
               "       bench_workspace rename ENDPOINT BUCKET PASSPHRASE FILE_ID NAME\n"
               "       bench_workspace manifest ENDPOINT BUCKET ENTRIES ROUNDS\n"
               "       bench_workspace parse ROUNDS ENTRIES...\n",
               stderr);
    return 2;
}
