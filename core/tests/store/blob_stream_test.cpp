/*
 * Checks that the streaming BlobSealer and BlobOpener agree with the one-shot encrypt_blob and
 * decrypt_blob. A streamed blob is the sealer's header, then the content sealed in place piece by
 * piece, then the tag. With the same replayed randomness it must equal the one-shot bytes for
 * every piece size. Opening in pieces must return the content, or fail with the same Decryption
 * error as decrypt_blob.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "store/blob_stream.h"
#include "store/sealing.h"
#include "support/replayed_random.h"

using namespace varnholt::store;

namespace {

using varnholt::test::random_content;

// 1 << 20 = 1,048,576 bytes, the piece size an upload uses.
constexpr std::size_t kChunk = 1 << 20;

using varnholt::test::ReplayedRandom;

// Every test seals with the replayed random source.
class BlobStream : public ::testing::Test {
    // Held for each test's whole lifetime, so every seal within a test draws from the replayed
    // source.
    varnholt::test::ReplayedRandomScope m_random;
};

WorkspaceKey key_of(std::uint8_t fill) {
    WorkspaceKey k;
    k.fill(fill);
    return k;
}

// Seals content with a fresh sealer in pieces of the given size; the pieces are sealed in place
// in a copy, as an upload seals its read buffer.
Bytes stream_seal(BlobSealer& sealer, const Bytes& content, std::size_t piece) {
    // Each piece is sealed over itself in a copy, and the output starts with the header.
    Bytes out(sealer.header());
    for (std::size_t at = 0; at < content.size(); at += piece) {
        Bytes part = content.substr(at, piece);
        sealer.seal(part.data(), part.data(), part.size());
        out += part;
    }
    const auto tag = sealer.tag();
    out.append(tag.data(), tag.size());
    return out;
}

// Opens blob in pieces of the given size; nullopt plus the error when it does not open.
std::expected<Bytes, CryptoError> stream_open(const Bytes& blob, const WorkspaceKey& key,
                                              std::size_t piece) {
    // open may return fewer bytes than it was given, so only the first *n bytes of out are
    // appended.
    BlobOpener opener(key);
    Bytes content;
    Bytes out;
    for (std::size_t at = 0; at < blob.size(); at += piece) {
        const std::string_view part = std::string_view(blob).substr(at, piece);
        out.resize(part.size());
        auto n = opener.open(part, out.data());
        if (!n) {
            return std::unexpected(n.error());
        }
        content.append(out.data(), *n);
    }
    // Content is returned only after finish succeeds, so a blob that is cut short or fails
    // authentication yields an error.
    if (auto done = opener.finish(); !done) {
        return std::unexpected(done.error());
    }
    return content;
}

} // namespace

TEST_F(BlobStream, StreamedSealIsTheOneShotBlobByteForByte) {
    const WorkspaceKey key = key_of(0x5a);
    // Sizes sit on either side of 64 bytes and of one and more chunks, with the empty content
    // included.
    const std::size_t sizes[] = {
        0, 1, 63, 64, 65, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 4097};
    for (std::size_t n : sizes) {
        const Bytes content = random_content(n, static_cast<unsigned>(n));
        // Replaying with n as seed gives the one-shot and each streamed seal the same random
        // bytes, so they can match byte for byte.
        ReplayedRandom::replay(static_cast<unsigned char>(n));
        const Bytes one_shot = *encrypt_blob(content, key);
        ASSERT_EQ(one_shot.size(), sealed_blob_size(n));

        // The upload's piece size, one that cuts key-stream blocks, and tiny pieces.
        for (std::size_t piece : {kChunk, std::size_t{1000}, std::size_t{7}}) {
            // Seven-byte pieces are used only for sizes up to 65, since every size above 4096
            // skips them.
            if (piece < 64 && n > 4096) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "size " << n << " piece " << piece);
            ReplayedRandom::replay(static_cast<unsigned char>(n));
            auto sealer = BlobSealer::create(key, content.size());
            ASSERT_TRUE(sealer.has_value());
            EXPECT_EQ(stream_seal(*sealer, content, piece), one_shot);
            // Again after rewinding: what pass 2 of an upload and a retry send.
            sealer->rewind();
            EXPECT_EQ(stream_seal(*sealer, content, piece), one_shot);

            auto opened = stream_open(one_shot, key, piece);
            ASSERT_TRUE(opened.has_value()) << opened.error().display();
            EXPECT_EQ(*opened, content);
        }
    }
}

TEST_F(BlobStream, OpeningFailsAsTheOneShotDoes) {
    const WorkspaceKey key = key_of(3);
    ReplayedRandom::replay(9);
    const Bytes blob = *encrypt_blob(random_content(5000, 1), key);
    struct Case {
        const char* what;
        Bytes input;
        WorkspaceKey key;
    };
    std::vector<Case> cases = {
        {"another workspace key", blob, key_of(4)},
        {"cut short", blob.substr(0, blob.size() - 1), key},
        {"too short", blob.substr(0, 111), key},
        {"header only", blob.substr(0, 96), key},
        {"nothing", Bytes(), key},
    };
    // Positions cover the first 96 bytes, the content, and 5096 and 5100, which lie past the 96
    // header bytes and 5000 content bytes. Each flip toggles one bit with 0x20.
    for (std::size_t i : {0u, 30u, 60u, 80u, 100u, 2000u, 5000u + 96, 5000u + 100}) {
        Bytes bad = blob;
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        cases.push_back({"flipped byte", bad, key});
    }
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{100}, kChunk}) {
            SCOPED_TRACE(testing::Message() << c.what << " piece " << piece);
            auto expected = decrypt_blob(c.input, c.key);
            ASSERT_FALSE(expected.has_value());
            auto got = stream_open(c.input, c.key, piece);
            ASSERT_FALSE(got.has_value());
            // Every piece size must give a Decryption error with the same text as the one-shot
            // decrypt_blob.
            EXPECT_EQ(got.error().kind, CryptoError::Kind::Decryption);
            EXPECT_EQ(got.error().display(), expected.error().display());
        }
    }
}
