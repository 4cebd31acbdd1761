#include "workflow/sealed_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>
#include <type_traits>
#include <vector>

#include "store/blob_stream.h"
#include "util/local_file.h"
#include "util/try.h"

namespace varnholt::workflow {

namespace {

std::string os_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

SourceFailure read_failure(std::string text) {
    return {SourceFailure::Kind::Read, std::move(text), {}};
}

SourceFailure changed() {
    return {SourceFailure::Kind::Changed, kFileChangedText, {}};
}

// What says a file is still the one first read: its size and modification time.
struct Identity {
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Identity& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Identity identity_of(const struct stat& st) {
    return {st.st_size, st.st_mtim};
}

std::expected<Identity, SourceFailure> current_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::unexpected(read_failure(os_text(errno)));
    }
    return identity_of(st);
}

// Reads up to len bytes at offset, as many as the file gives (fewer only at its end).
std::expected<std::size_t, SourceFailure> read_at(int fd, char* out, std::size_t len,
                                                  std::uint64_t offset) {
    std::size_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(read_failure(os_text(errno)));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string_view view(std::span<const char> buffer, std::size_t n) {
    return {buffer.data(), n};
}

// A chunk-sized buffer, not zeroed (every byte is written before it is read), kept for the next
// file on the same thread: otherwise each small file pays for fresh allocations, a memset and the
// page faults of two megabytes.
class ChunkBuffer {
  public:
    ChunkBuffer() {
        auto& spare = spares();
        if (spare) {
            m_data = std::move(spare);
        } else {
            m_data = std::make_unique_for_overwrite<char[]>(kChunkBytes);
        }
    }
    ~ChunkBuffer() {
        if (auto& spare = spares(); !spare) {
            spare = std::move(m_data);
        }
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    std::span<char> span() const { return {m_data.get(), kChunkBytes}; }

  private:
    // One per thread: a file's reading, hashing and sending take their buffers one after another.
    static std::unique_ptr<char[]>& spares() {
        thread_local std::unique_ptr<char[]> spare;
        return spare;
    }
    std::unique_ptr<char[]> m_data;
};

} // namespace

store::AppError SourceFailure::app_error() const {
    if (kind == Kind::Crypto) {
        return store::AppError(crypto);
    }
    return store::AppError(store::IoError{text});
}

store::AppError app_error(StoreFailure failure) {
    if (auto* source = std::get_if<SourceFailure>(&failure)) {
        return source->app_error();
    }
    return store::AppError(std::move(std::get<store::S3Error>(failure)));
}

struct SealedFile::State {
    util::FileHandle file;
    Identity identity;
    store::BlobSealer sealer;
    std::string checksum;
    std::optional<store::FileIdDigest> name_digest;
    std::optional<std::string> sealed_hash; // hex SHA-256 of the whole blob
    std::array<char, store::kBlobTagBytes> tag{};
    // The whole content sealed by the first reading, when it fits one chunk: the put sends it
    // from here and reads the file no more.
    std::unique_ptr<ChunkBuffer> kept;

    explicit State(store::BlobSealer s) : sealer(std::move(s)) {}

    std::uint64_t size() const { return static_cast<std::uint64_t>(identity.size); }

    // The file is still the one first read, and it ends where it ended then.
    std::expected<void, SourceFailure> unchanged() const {
        char probe = 0;
        auto beyond = VARNHOLT_TRY(read_at(file.get(), &probe, 1, size()));
        auto now = VARNHOLT_TRY(current_identity(file.get()));
        if (beyond != 0 || !(now == identity)) {
            return std::unexpected(changed());
        }
        return {};
    }

    // One reading of the whole file in chunks. each(chunk) sees every chunk in order.
    template <typename Each>
    std::expected<void, SourceFailure> read_all(std::span<char> buffer, Each&& each) const {
        for (std::uint64_t at = 0; at < size();) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size() - at));
            auto got = VARNHOLT_TRY(read_at(file.get(), buffer.data(), want, at));
            if (got != want) {
                return std::unexpected(changed());
            }
            each(got);
            at += got;
        }
        return unchanged();
    }

    // The SHA-256 of the sealed stream, sealing the file once for it.
    std::expected<void, SourceFailure> hash_sealed(std::span<char> buffer) {
        store::Sha256 hash;
        sealer.rewind();
        hash.update(sealer.header());
        auto read = read_all(buffer, [&](std::size_t n) {
            sealer.seal(buffer.data(), buffer.data(), n);
            hash.update(view(buffer, n));
        });
        if (!read) {
            return read;
        }
        tag = sealer.tag();
        hash.update(std::string_view(tag.data(), tag.size()));
        sealed_hash = hash.hex();
        return {};
    }
};

namespace {

// The blob as the put sends it: the header, the file sealed chunk by chunk, the tag. Every
// restart seals from the first byte again with the same key material, so every attempt sends
// the same bytes; a file that differs from its first reading stops the body before its end, so
// the service never receives a whole blob of it.
class SealedBody final : public store::BodySource {
  public:
    SealedBody(SealedFile::State& state, bool check_tag) : m_state(state), m_check_tag(check_tag) {
        if (m_state.kept) {
            m_buffer = m_state.kept->span();
        } else {
            m_buffer = m_chunk.emplace().span();
        }
        forget_chunk();
    }

    std::uint64_t size() const override { return store::sealed_blob_size(m_state.size()); }

    bool restart() override {
        if (m_failure) {
            return false;
        }
        auto now = current_identity(m_state.file.get());
        if (!now || !(*now == m_state.identity)) {
            m_failure = now ? changed() : now.error();
            return false;
        }
        m_state.sealer.rewind();
        m_sent = 0;
        forget_chunk();
        m_tag_ready = false;
        return true;
    }

    std::optional<std::size_t> read(char* out, std::size_t len) override {
        if (m_failure) {
            return std::nullopt;
        }
        const std::uint64_t content_end = store::kBlobHeaderBytes + m_state.size();
        std::string_view piece;
        if (m_sent < store::kBlobHeaderBytes) {
            piece = m_state.sealer.header().substr(m_sent);
        } else if (m_sent < content_end) {
            const std::uint64_t content_at = m_sent - store::kBlobHeaderBytes;
            if (content_at >= m_chunk_at + m_chunk_len) {
                // Nothing sealed waits: a large piece is read and sealed in the transfer's own
                // buffer, which spares a copy of every byte.
                if (len >= kDirectPieceBytes) {
                    return seal_into(out, len, content_at);
                }
                if (!next_chunk(content_at)) {
                    return std::nullopt;
                }
            }
            piece = view(m_buffer, m_chunk_len).substr(content_at - m_chunk_at);
        } else {
            // An empty content has no last chunk to end it.
            if (!m_tag_ready && !finish()) {
                return std::nullopt;
            }
            piece = std::string_view(m_tag.data(), m_tag.size()).substr(m_sent - content_end);
        }
        const std::size_t n = std::min(len, piece.size());
        std::memcpy(out, piece.data(), n);
        m_sent += n;
        return n;
    }

    std::string failure() const override { return m_failure ? m_failure->text : std::string(); }
    const std::optional<SourceFailure>& source_failure() const { return m_failure; }

  private:
    // Nothing sealed waits in m_buffer, unless the first reading kept the whole content.
    void forget_chunk() {
        m_chunk_at = 0;
        m_chunk_len = m_state.kept ? static_cast<std::size_t>(m_state.size()) : 0;
    }

    static constexpr std::size_t kDirectPieceBytes = std::size_t{16} << 10;

    // Reads and seals up to len content bytes from content offset `at` straight into out.
    std::optional<std::size_t> seal_into(char* out, std::size_t len, std::uint64_t at) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(len, m_state.size() - at));
        auto got = read_at(m_state.file.get(), out, want, at);
        if (!got || *got != want) {
            m_failure = got ? changed() : got.error();
            return std::nullopt;
        }
        m_state.sealer.seal(out, out, want);
        m_chunk_at = at + want;
        m_chunk_len = 0;
        if (at + want == m_state.size() && !finish()) {
            return std::nullopt;
        }
        m_sent += want;
        return want;
    }

    // Reads and seals the chunk that starts at content offset `at`; after the last one, checks
    // that the file is unchanged before the tag (the body's last bytes) can go out.
    bool next_chunk(std::uint64_t at) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), m_state.size() - at));
        auto got = read_at(m_state.file.get(), m_buffer.data(), want, at);
        if (!got || *got != want) {
            m_failure = got ? changed() : got.error();
            return false;
        }
        m_state.sealer.seal(m_buffer.data(), m_buffer.data(), want);
        m_chunk_at = at;
        m_chunk_len = want;
        if (at + want == m_state.size()) {
            return finish();
        }
        return true;
    }

    bool finish() {
        if (auto same = m_state.unchanged(); !same) {
            m_failure = same.error();
            return false;
        }
        m_tag = m_state.kept ? m_state.tag : m_state.sealer.tag();
        m_tag_ready = true;
        // The signed hash was taken over the first sealing: the same tag means the same content.
        if (m_check_tag && m_tag != m_state.tag) {
            m_failure = changed();
            return false;
        }
        return true;
    }

    SealedFile::State& m_state;
    bool m_check_tag;
    std::optional<ChunkBuffer> m_chunk; // unless the first reading kept the content
    std::span<char> m_buffer;
    std::uint64_t m_sent = 0;     // blob bytes handed out since the last restart
    std::uint64_t m_chunk_at = 0; // content offset of the sealed chunk in m_buffer
    std::size_t m_chunk_len = 0;
    std::array<char, store::kBlobTagBytes> m_tag{};
    bool m_tag_ready = false;
    std::optional<SourceFailure> m_failure;
};

} // namespace

SealedFile::SealedFile(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SealedFile::SealedFile(SealedFile&&) noexcept = default;
SealedFile& SealedFile::operator=(SealedFile&&) noexcept = default;
SealedFile::~SealedFile() = default;

std::expected<SealedFile, SourceFailure> SealedFile::read(const std::filesystem::path& path,
                                                          const store::WorkspaceKey& key,
                                                          const store::S3Client& client,
                                                          const Options& options) {
    auto opened = util::open_regular_file(path);
    if (!opened) {
        return std::unexpected(read_failure(std::move(opened.error())));
    }
    const Identity identity = identity_of(opened->info);
    const auto size = static_cast<std::uint64_t>(identity.size);
    if (options.cap && size > *options.cap) {
        return std::unexpected(SourceFailure{SourceFailure::Kind::TooLarge, {}, {}});
    }
    auto sealer = store::BlobSealer::create(key, size);
    if (!sealer) {
        return std::unexpected(SourceFailure{SourceFailure::Kind::Crypto, {}, sealer.error()});
    }
    auto state = std::make_unique<State>(std::move(*sealer));
    state->file = std::move(opened->handle);
    state->identity = identity;

    auto chunk = std::make_unique<ChunkBuffer>();
    const std::span<char> buffer = chunk->span();
    store::Sha256 checksum;
    if (options.name_digest) {
        state->name_digest.emplace(key);
    }
    const bool seal_now = options.sealed_hash_early && client.signs_payload();
    // Where this reading seals anyway, a content that fits one chunk is kept sealed, and the put
    // sends it without reading the file again.
    const bool keep = seal_now && size <= kChunkBytes;
    store::Sha256 sealed;
    if (seal_now) {
        sealed.update(state->sealer.header());
    }
    auto read = state->read_all(buffer, [&](std::size_t n) {
        checksum.update(view(buffer, n));
        if (state->name_digest) {
            state->name_digest->update(view(buffer, n));
        }
        if (seal_now) {
            state->sealer.seal(buffer.data(), buffer.data(), n);
            sealed.update(view(buffer, n));
        }
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    state->checksum = checksum.hex();
    if (seal_now) {
        state->tag = state->sealer.tag();
        sealed.update(std::string_view(state->tag.data(), state->tag.size()));
        state->sealed_hash = sealed.hex();
    }
    if (keep) {
        state->kept = std::move(chunk);
    }
    return SealedFile(std::move(state));
}

std::uint64_t SealedFile::size() const {
    return m_state->size();
}

const std::string& SealedFile::checksum() const {
    return m_state->checksum;
}

const store::FileIdDigest& SealedFile::name_digest() const {
    return *m_state->name_digest;
}

std::string_view SealedFile::sealed_header() const {
    return m_state->sealer.header();
}

namespace {

// The payload hash a put of the blob carries: the SHA-256 of the sealed stream where the request
// signs its body (taken now, sealing the file once more, unless the first reading took it).
std::expected<std::string, StoreFailure> payload_hash(SealedFile::State& state,
                                                      const store::S3Client& client) {
    if (!client.signs_payload()) {
        return std::string(store::kUnsignedPayload);
    }
    if (!state.sealed_hash) {
        ChunkBuffer chunk;
        if (auto hashed = state.hash_sealed(chunk.span()); !hashed) {
            return std::unexpected(StoreFailure(hashed.error()));
        }
    }
    return *state.sealed_hash;
}

// put(body, hash) of the sealed blob; the source's own failure says more than the transfer's
// account of it.
template <typename T, typename Put>
std::expected<T, StoreFailure> put_sealed(SealedFile::State& state, const store::S3Client& client,
                                          Put&& put) {
    auto hash = VARNHOLT_TRY(payload_hash(state, client));
    SealedBody body(state, client.signs_payload());
    auto sent = put(body, hash);
    if (body.source_failure()) {
        return std::unexpected(StoreFailure(*body.source_failure()));
    }
    if (!sent) {
        return std::unexpected(StoreFailure(std::move(sent.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return *sent;
    }
}

} // namespace

std::expected<void, StoreFailure> SealedFile::store(const store::S3Client& client,
                                                    const std::string& object_key) {
    return put_sealed<void>(*m_state, client, [&](SealedBody& body, const std::string& hash) {
        return store::put_object(client, object_key, body, hash, false);
    });
}

std::expected<store::ConditionalAnswer, StoreFailure>
SealedFile::store_if_absent(const store::S3Client& client, const std::string& object_key) {
    return put_sealed<store::ConditionalAnswer>(
        *m_state, client,
        [&](SealedBody& body,
            const std::string& hash) -> std::expected<store::ConditionalAnswer, store::S3Error> {
            store::PutArgs args;
            args.key = object_key;
            args.body_source = &body;
            args.payload_hash = hash;
            args.condition = store::Precondition::absent();
            args.fallback = store::Fallback::CallersWay;
            auto put = VARNHOLT_TRY(store::put_object(client, args));
            return put.answer;
        });
}

} // namespace varnholt::workflow
