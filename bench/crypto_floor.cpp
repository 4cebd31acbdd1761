// The crypto floor: our sealing, digest and key derivation next to one bare library call doing the
// same work on the same input. Each pair runs in the same process on the same buffers, so the
// ratio between them stays meaningful on a busy machine where absolute times drift.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "session/connect.h"
#include "store/blob_stream.h"
#include "store/names.h"
#include "store/sealing.h"

namespace {

using varnholt::store::Bytes;
using varnholt::store::WorkspaceKey;
namespace store = varnholt::store;
namespace session = varnholt::session;

constexpr std::int64_t kMiB = 1024 * 1024;

WorkspaceKey random_key() {
    WorkspaceKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

// One random buffer per size, made once and shared by both sides of a pair.
const Bytes& content_of(std::int64_t size) {
    static std::vector<std::pair<std::int64_t, Bytes>> made;
    for (const auto& [s, b] : made)
        if (s == size)
            return b;
    Bytes bytes(static_cast<std::size_t>(size), '\0');
    randombytes_buf(bytes.data(), bytes.size());
    made.emplace_back(size, std::move(bytes));
    return made.back().second;
}

const WorkspaceKey& shared_key() {
    static const WorkspaceKey key = random_key();
    return key;
}

void finish(benchmark::State& state, std::int64_t bytes) {
    state.SetBytesProcessed(state.iterations() * bytes);
}

// One of our sealing calls on the same input, again and again; its output is a fresh buffer.
template <typename Seal>
void ours_sealing(benchmark::State& state, const Bytes& input, Seal&& seal, const char* name) {
    for (auto _ : state) {
        auto out = seal(input, shared_key());
        if (!out) {
            state.SkipWithError(name);
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    finish(state, state.range(0));
}

void ours_encrypt_blob(benchmark::State& state) {
    ours_sealing(state, content_of(state.range(0)), store::encrypt_blob, "encrypt_blob failed");
}

// The bare AEAD call into a buffer allocated once: no data key, no framing, no allocation.
void raw_aead_encrypt(benchmark::State& state) {
    const Bytes& content = content_of(state.range(0));
    std::vector<unsigned char> out(content.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    for (auto _ : state) {
        randombytes_buf(nonce, sizeof nonce);
        unsigned long long out_len = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out.data(), &out_len, reinterpret_cast<const unsigned char*>(content.data()),
            content.size(), nullptr, 0, nullptr, nonce, shared_key().data());
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, state.range(0));
}

void ours_decrypt_blob(benchmark::State& state) {
    const Bytes sealed = *store::encrypt_blob(content_of(state.range(0)), shared_key());
    ours_sealing(state, sealed, store::decrypt_blob, "decrypt_blob failed");
}

void raw_aead_decrypt(benchmark::State& state) {
    const Bytes& content = content_of(state.range(0));
    std::vector<unsigned char> sealed(content.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    randombytes_buf(nonce, sizeof nonce);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(content.data()),
        content.size(), nullptr, 0, nullptr, nonce, shared_key().data());
    std::vector<unsigned char> out(content.size());
    for (auto _ : state) {
        unsigned long long out_len = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, sealed.data(),
                                                       sealed_len, nullptr, 0, nonce,
                                                       shared_key().data()) != 0) {
            state.SkipWithError("raw decrypt failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, state.range(0));
}

void ours_sha256_hex(benchmark::State& state) {
    const Bytes& content = content_of(state.range(0));
    for (auto _ : state) {
        std::string hex = store::sha256_hex(content);
        benchmark::DoNotOptimize(hex.data());
    }
    finish(state, state.range(0));
}

void raw_evp_sha256(benchmark::State& state) {
    const Bytes& content = content_of(state.range(0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    finish(state, state.range(0));
}

// How uploads seal: the content read in 1 MiB windows, each sealed into one window-sized buffer
// that is reused, so no pass touches more memory than the window.
constexpr std::size_t kWindow = 1 << 20;

void ours_seal_stream(benchmark::State& state) {
    const Bytes& content = content_of(state.range(0));
    std::vector<char> out(kWindow);
    for (auto _ : state) {
        auto sealer = store::BlobSealer::create(shared_key(), content.size());
        if (!sealer) {
            state.SkipWithError("BlobSealer::create failed");
            return;
        }
        benchmark::DoNotOptimize(sealer->header().data());
        for (std::size_t at = 0; at < content.size(); at += kWindow) {
            const std::size_t n = std::min(kWindow, content.size() - at);
            sealer->seal(content.data() + at, out.data(), n);
            benchmark::DoNotOptimize(out.data());
        }
        auto tag = sealer->tag();
        benchmark::DoNotOptimize(tag.data());
    }
    finish(state, state.range(0));
}

// How check-out opens: the blob as it arrives in 1 MiB pieces into one reused buffer.
void ours_open_stream(benchmark::State& state) {
    const Bytes sealed = *store::encrypt_blob(content_of(state.range(0)), shared_key());
    std::vector<char> out(kWindow);
    for (auto _ : state) {
        store::BlobOpener opener(shared_key());
        for (std::size_t at = 0; at < sealed.size(); at += kWindow) {
            const std::size_t n = std::min(kWindow, sealed.size() - at);
            if (!opener.open(std::string_view(sealed.data() + at, n), out.data())) {
                state.SkipWithError("BlobOpener::open failed");
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
        if (!opener.finish()) {
            state.SkipWithError("BlobOpener::finish failed");
            return;
        }
    }
    finish(state, state.range(0));
}

// What a fresh zero-filled output buffer costs on its own: our functions return a new buffer per
// call, and on some virtual machines touching newly mapped memory costs more than the cipher.
void fresh_buffer(benchmark::State& state) {
    for (auto _ : state) {
        Bytes out(static_cast<std::size_t>(state.range(0)), '\0');
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, state.range(0));
}

constexpr const char* kPassphrase = "correct horse battery staple";

session::WorkspaceSalt fixed_salt() {
    session::WorkspaceSalt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return salt;
}

void ours_derive_workspace_key(benchmark::State& state) {
    const std::string passphrase = kPassphrase;
    const session::WorkspaceSalt salt = fixed_salt();
    for (auto _ : state) {
        auto key = session::derive_workspace_key(passphrase, salt);
        if (!key) {
            state.SkipWithError("derive_workspace_key failed");
            return;
        }
        benchmark::DoNotOptimize(key->data());
    }
}

// The connection's parameters: Argon2id v1.3, 3 passes, 64 MiB, one lane, 32-byte output.
void raw_crypto_pwhash(benchmark::State& state) {
    const std::string passphrase = kPassphrase;
    const session::WorkspaceSalt salt = fixed_salt();
    unsigned char key[32];
    for (auto _ : state) {
        if (crypto_pwhash(key, sizeof key, passphrase.data(), passphrase.size(), salt.data(), 3,
                          std::size_t{64} * 1024 * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
            state.SkipWithError("crypto_pwhash failed");
            return;
        }
        benchmark::DoNotOptimize(key);
    }
}

// Pairs are registered next to each other so that they run back to back.
void register_all() {
    for (std::int64_t size : {kMiB, 64 * kMiB}) {
        benchmark::RegisterBenchmark("encrypt_blob/ours", ours_encrypt_blob)->Arg(size);
        benchmark::RegisterBenchmark("encrypt_blob/raw", raw_aead_encrypt)->Arg(size);
        benchmark::RegisterBenchmark("decrypt_blob/ours", ours_decrypt_blob)->Arg(size);
        benchmark::RegisterBenchmark("decrypt_blob/raw", raw_aead_decrypt)->Arg(size);
        benchmark::RegisterBenchmark("sha256_hex/ours", ours_sha256_hex)->Arg(size);
        benchmark::RegisterBenchmark("sha256_hex/raw", raw_evp_sha256)->Arg(size);
        benchmark::RegisterBenchmark("fresh_buffer", fresh_buffer)->Arg(size);
    }
    // The streamed forms at the size where whole-buffer passes lose to windowed ones; their peer
    // is the bare one-shot call on the whole 64 MiB buffer (encrypt_blob/raw, decrypt_blob/raw).
    benchmark::RegisterBenchmark("seal_stream/ours", ours_seal_stream)->Arg(64 * kMiB);
    benchmark::RegisterBenchmark("open_stream/ours", ours_open_stream)->Arg(64 * kMiB);
    // A quarter of a second per call: a longer minimum gives each repetition a few calls.
    benchmark::RegisterBenchmark("derive_workspace_key/ours", ours_derive_workspace_key)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("derive_workspace_key/raw", raw_crypto_pwhash)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("libsodium failed to start\n", stderr);
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
