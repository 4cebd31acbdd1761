#include <gtest/gtest.h>
#include <sodium.h>

#include "store/sealing.h"

using namespace varnholt::store;

namespace {

WorkspaceKey key_of(std::uint8_t fill) {
    WorkspaceKey k;
    k.fill(fill);
    k[0] = 0x42;
    return k;
}

Bytes pattern(std::size_t n) {
    Bytes b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    return b;
}

auto* uc(Bytes& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

const std::string kCipherText = "Decryption failed: aead::Error";

} // namespace

TEST(Sealing, RecordsAndBlobsRoundTripAtTheirBoundaries) {
    const WorkspaceKey key = key_of(7);
    for (std::size_t n : {0u, 1u, 39u, 40u, 111u, 112u, 1u << 20}) {
        SCOPED_TRACE(n);
        const Bytes plain = pattern(n);

        auto record = encrypt_with_key(plain, key);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->size(), n + 40);
        auto opened = decrypt_with_key(*record, key);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        EXPECT_EQ(*opened, plain);

        auto blob = encrypt_blob(plain, key);
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(blob->size(), n + 112);
        auto content = decrypt_blob(*blob, key);
        ASSERT_TRUE(content.has_value()) << content.error().display();
        EXPECT_EQ(*content, plain);
    }
}

TEST(Sealing, TooShortInputsNameTheMinimumAndTheLength) {
    const WorkspaceKey key = key_of(7);
    struct Case {
        bool blob;
        std::size_t len;
        std::string text;
    } cases[] = {
        {false, 0,
         "Decryption failed: Encrypted data too short: expected at least 40 bytes, got 0"},
        {false, 39,
         "Decryption failed: Encrypted data too short: expected at least 40 bytes, got 39"},
        {true, 0,
         "Decryption failed: Encrypted data too short: expected at least 112 bytes, got 0"},
        {true, 40,
         "Decryption failed: Encrypted data too short: expected at least 112 bytes, got 40"},
        {true, 111,
         "Decryption failed: Encrypted data too short: expected at least 112 bytes, got 111"},
    };
    for (const auto& c : cases) {
        const Bytes input = pattern(c.len);
        auto r = c.blob ? decrypt_blob(input, key) : decrypt_with_key(input, key);
        ASSERT_FALSE(r.has_value()) << c.len;
        EXPECT_EQ(r.error().kind, CryptoError::Kind::Decryption);
        EXPECT_EQ(r.error().display(), c.text);
    }
}

TEST(Sealing, AnyFlippedByteOrOtherKeyFailsToOpen) {
    const WorkspaceKey key = key_of(7);
    const Bytes plain = "twelve bytes";
    const Bytes record = *encrypt_with_key(plain, key);
    const Bytes blob = *encrypt_blob(plain, key);

    for (std::size_t i = 0; i < record.size(); ++i) {
        Bytes bad = record;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        auto r = decrypt_with_key(bad, key);
        ASSERT_FALSE(r.has_value()) << "record byte " << i;
        EXPECT_EQ(r.error().display(), kCipherText);
    }
    for (std::size_t i = 0; i < blob.size(); ++i) {
        Bytes bad = blob;
        bad[i] = static_cast<char>(bad[i] ^ 0x80);
        auto r = decrypt_blob(bad, key);
        ASSERT_FALSE(r.has_value()) << "blob byte " << i;
        EXPECT_EQ(r.error().display(), kCipherText);
    }
    // Cut data and another workspace key fail the same way.
    EXPECT_FALSE(decrypt_blob(blob.substr(0, blob.size() - 1), key).has_value());
    EXPECT_EQ(decrypt_blob(blob, key_of(8)).error().display(), kCipherText);
    EXPECT_EQ(decrypt_with_key(record, key_of(8)).error().display(), kCipherText);
}

TEST(Sealing, SealingTwiceGivesDifferentBytes) {
    const WorkspaceKey key = key_of(7);
    const Bytes plain = "same content";
    const Bytes a = *encrypt_blob(plain, key);
    const Bytes b = *encrypt_blob(plain, key);
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(0, 24), b.substr(0, 24));
    EXPECT_NE(a.substr(72, 24), b.substr(72, 24));
    EXPECT_EQ(*decrypt_blob(a, key), plain);
    EXPECT_EQ(*decrypt_blob(b, key), plain);
    EXPECT_NE(*encrypt_with_key(plain, key), *encrypt_with_key(plain, key));
}

// Other clients of the same bucket build and read these bytes with nothing but the cipher, so the
// layout is pinned in both directions with raw libsodium calls.
TEST(Sealing, ByteLayoutMatchesRawCipherCalls) {
    ASSERT_GE(sodium_init(), 0);
    const WorkspaceKey key = key_of(9);
    const Bytes content = pattern(1000);

    unsigned char data_key[32];
    randombytes_buf(data_key, sizeof data_key);
    Bytes blob(content.size() + 112, '\0');
    unsigned char* p = uc(blob);
    randombytes_buf(p, 24);
    unsigned long long len = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(p + 24, &len, data_key, 32, nullptr, 0,
                                                         nullptr, p, key.data()),
              0);
    ASSERT_EQ(len, 48u);
    randombytes_buf(p + 72, 24);
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(
                  p + 96, &len, reinterpret_cast<const unsigned char*>(content.data()),
                  content.size(), nullptr, 0, nullptr, p + 72, data_key),
              0);
    auto opened = decrypt_blob(blob, key);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, content);

    // And the other way: bytes 0..71 of our blob are a sealed record of its data key, the rest a
    // sealed record of the content under that key.
    Bytes ours = *encrypt_blob(content, key);
    auto ours_key = decrypt_with_key(ours.substr(0, 72), key);
    ASSERT_TRUE(ours_key.has_value());
    ASSERT_EQ(ours_key->size(), 32u);
    Bytes plain(content.size(), '\0');
    Bytes rest = ours.substr(72);
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                  uc(plain), &len, nullptr, uc(rest) + 24, rest.size() - 24, nullptr, 0, uc(rest),
                  reinterpret_cast<const unsigned char*>(ours_key->data())),
              0);
    EXPECT_EQ(plain, content);

    // A record: nonce, then ciphertext and tag under the workspace key.
    Bytes record = *encrypt_with_key(content, key);
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(uc(plain), &len, nullptr, uc(record) + 24,
                                                         record.size() - 24, nullptr, 0, uc(record),
                                                         key.data()),
              0);
    EXPECT_EQ(plain, content);
}
