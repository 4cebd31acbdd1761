/*
 * Tests the store's naming rules: lowercase SHA-256 hex digests, validation of stored names, new
 * names and new folders, and the minting of short file ids. reference_id recomputes an expected id
 * with libsodium rather than the digest under test: workspace key bytes, then content, then one
 * counter byte when the counter is above zero, hashed and cut to 12 hex characters. The mint tests
 * describe taken ids either as a manifest's files map or as a lookup callable returning a stored
 * checksum. sodium_init must succeed before reference_id hashes anything.
 */
#include <map>

#include <gtest/gtest.h>
#include <sodium.h>

#include "store/manifest.h"
#include "store/names.h"

using namespace varnholt::store;

namespace {

// libsodium's SHA-256, independent of the OpenSSL digest under test.
std::string reference_id(const WorkspaceKey& key, const Bytes& content, int counter) {
    // Key bytes come first and content follows, so the same content under two keys hashes to
    // different ids.
    Bytes input(reinterpret_cast<const char*>(key.data()), key.size());
    input += content;
    // Counter 0 appends nothing, so the first candidate is the digest of key plus content alone;
    // counter 2 appends the single byte 0x02.
    if (counter > 0) {
        input += static_cast<char>(counter);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    // 64 hex digits plus the terminator that sodium_bin2hex writes.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // Only the first 12 hex characters are kept, which is 6 bytes of the 32-byte digest.
    return std::string(hex, 12);
}

using Files = decltype(Manifest::files);

// Only the checksum matters to the mint tests; the fixed name "x" is never compared.
FileEntry entry_with(std::string checksum) {
    FileEntry e;
    e.name = "x";
    e.checksum_sha256 = std::move(checksum);
    return e;
}

// Every byte of the key is fill, so test_key(1) and test_key(2) differ in all their bytes.
WorkspaceKey test_key(std::uint8_t fill) {
    WorkspaceKey k;
    k.fill(fill);
    return k;
}

} // namespace

// Two known digest vectors, then a two-byte input holding a NUL and 0xff; the length-taking
// constructor keeps the NUL, and the result is still 64 hex characters.
TEST(Names, Sha256HexIsLowercaseDigest) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)).size(), 64u);
}

// The table shows the order of checks: blank (including U+3000), then separator or NUL, then
// traversal. So " / " reports a separator, and "../x" reports a separator rather than traversal.
// Going by these rows, traversal covers exactly "." and names starting with "..". " .." and ". "
// pass because the space sits first or last.
TEST(Names, ValidateFileNameTable) {
    const std::string empty = "Invalid file name: empty";
    const std::string sep = "Invalid file name: contains path separator or null byte";
    const std::string trav = "Invalid file name: directory traversal";
    struct Case {
        std::string name;
        std::string error; // empty: passes unchanged
    } cases[] = {
        {"", empty},
        {"   ", empty},
        {"\t\n", empty},
        {"\xe3\x80\x80\xe3\x80\x80", empty}, // U+3000 only
        {" / ", sep},
        {"a/b", sep},
        {"a\\b", sep},
        {std::string("a\0b", 3), sep},
        {"../x", sep}, // the separator test comes before the traversal test
        {".", trav},
        {"..", trav},
        {"...", trav},
        {"..hidden", trav},
        {".profile", ""},
        {"a..b", ""},
        {" ..", ""},
        {". ", ""},
        {"  report.pdf  ", ""},
        {"名前\xe3\x80\x80.txt", ""},
        {"\xe3\x80", ""}, // a cut-off U+3000 is not white space
        {"\xff", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = validate_file_name(c.name);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is read
            // only when r really holds an error.
            ASSERT_TRUE(r.has_value()) << r.error().display();
            // Accepted names come back byte for byte and are not trimmed: "  report.pdf  " keeps
            // its spaces.
            EXPECT_EQ(*r, c.name);
        } else {
            ASSERT_FALSE(r.has_value());
            // Every rejection uses Kind::Other, and the cases differ only in their text.
            EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

// New names must also be free of C0 controls and DEL; the stored ones are not judged by that.
TEST(Names, NewNamesAndFoldersRefuseControlCharacters) {
    // The rows show that the earlier checks win over the control check: "\t\n" is reported as
    // empty, "n\0\n" as a NUL, and "..\n" as traversal. Only names that pass those checks reach
    // the control test.
    const std::string control = "Invalid file name: contains control character";
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb.txt", control},
        {"\x1b[2Jx", control},
        {"del\x7f", control},
        {"tab\tname", control},
        {"\t\n", "Invalid file name: empty"},
        {std::string("n\0\n", 3), "Invalid file name: contains path separator or null byte"},
        {"..\n", "Invalid file name: directory traversal"},
        {"caf\xc3\xa9 \xc2\x85.txt", ""}, // U+0085 is no C0 control: kept
        {" report.pdf ", ""},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        auto r = validate_new_file_name(name);
        // An empty expected string stands for success, so a passing name compares equal to the
        // empty string.
        EXPECT_EQ(r ? std::string() : r.error().display(), error);
        if (error == control) {
            // The plain validator used for stored names still accepts every name that the control
            // check refuses.
            EXPECT_TRUE(validate_file_name(name).has_value()); // a stored name still passes
        }
    }
    // A folder may hold "/" and non-ASCII letters, and the empty folder is accepted.
    EXPECT_TRUE(validate_new_folder("Reports/2024 ü"));
    EXPECT_TRUE(validate_new_folder(""));
    // DEL and a bare CR are refused in folders just like LF.
    for (const char* folder : {"a\nb", "\x7f", "x\ry"}) {
        auto r = validate_new_folder(folder);
        ASSERT_FALSE(r) << folder;
        EXPECT_EQ(r.error().display(), "Invalid folder name: contains control character");
    }
}

TEST(Names, MintFileIdIsTheKeyedDigestPrefix) {
    // sodium_init returns 0, or 1 when already done, and either is fine; a negative value would
    // leave crypto_hash_sha256 unusable.
    ASSERT_GE(sodium_init(), 0);
    const WorkspaceKey key = test_key(1);
    const Bytes content = "hello world";
    const Files none;

    // With no taken ids, the counter-0 candidate is returned. The second mint call checks that the
    // result is deterministic.
    auto id = mint_file_id(key, content, sha256_hex(content), none);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, reference_id(key, content, 0));
    EXPECT_EQ(*mint_file_id(key, content, sha256_hex(content), none), *id);

    auto other_key = mint_file_id(test_key(2), content, sha256_hex(content), none);
    EXPECT_EQ(*other_key, reference_id(test_key(2), content, 0));
    EXPECT_NE(*other_key, *id);
}

TEST(Names, MintFileIdStepsPastClashesOnly) {
    ASSERT_GE(sodium_init(), 0);
    const WorkspaceKey key = test_key(3);
    const Bytes content = "";
    const std::string sum = sha256_hex(content);
    const std::string c0 = reference_id(key, content, 0);

    // Same content already stored under the id: that id again.
    const Files same{{c0, entry_with(sum)}};
    // c0 already holds this very checksum, so it is reused instead of being stepped past.
    EXPECT_EQ(*mint_file_id(key, content, sum, same), c0);

    // Another content owns the first two candidates: the counter byte 2 decides.
    const Files clash{{c0, entry_with(std::string(64, '0'))},
                      {reference_id(key, content, 1), entry_with("x")}};
    // Candidate 0 belongs to a checksum of 64 zeros and candidate 1 to "x"; neither equals sum, so
    // counter 2 gives the id.
    EXPECT_EQ(*mint_file_id(key, content, sum, clash), reference_id(key, content, 2));

    // Every candidate taken: 256 tries, all distinct, then the exhaustion text.
    std::map<std::string, int> asked;
    // The callable overload returns the checksum stored under a candidate, or nullopt when the
    // candidate is free. Here it always returns "other", so every candidate clashes.
    auto r = mint_file_id(key, content, sum, [&](const std::string& id) {
        ++asked[id];
        return std::optional<std::string>("other");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "file_id collision space exhausted (this should be "
                                   "statistically impossible \u2014 please report)");
    // 256 distinct candidates cover counters 0 through 255. The last one, counter 255, is asked
    // for exactly once before the failure.
    EXPECT_EQ(asked.size(), 256u);
    EXPECT_EQ(asked.count(reference_id(key, content, 255)), 1u);
}
