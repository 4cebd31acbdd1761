/*
 * Pins the compact and pretty JSON of a manifest byte for byte, and checks where the reader is
 * lenient and what it refuses. A manifest is a 16-byte salt plus a map from file id to FileEntry.
 * manifest_compact_json, manifest_pretty_json and write_file_entry write it, parse_manifest_json
 * reads plain JSON, and read_manifest_json opens a sealed body with a workspace key before
 * parsing. sample_manifest holds edge values (largest size and version, a name needing every kind
 * of escape, a fractional time), so the golden bytes cover both escaping and number limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/manifest.h"
#include "store/sealing.h"

using namespace varnholt;
using store::FileEntry;
using store::Manifest;

namespace {

Manifest sample_manifest() {
    Manifest m;
    for (std::size_t i = 0; i < m.salt.size(); ++i) {
        m.salt[i] = static_cast<std::uint8_t>(i);
    }
    // The last byte is set to 255, the top of the byte range, and the golden output expects it
    // written as 255.
    m.salt[15] = 255;
    FileEntry e;
    e.name = "Plan \"A\"\\\n\x01\xC3\xA9.txt"; // quote, backslash, newline, control, é
    e.folder = "";
    // The size is the largest uint64, and the version below is the largest uint32. Both must be
    // written in full as unsigned numbers.
    e.size = 18446744073709551615ULL;
    e.checksum_sha256 = std::string(64, 'a');
    e.uploaded_by = "\xC3\x85sa";
    e.uploaded_at = {1714557600, 1'500'000}; // 2024-05-01T10:00:00.0015Z
    e.version = 4294967295U;
    m.files.emplace("0123456789ab", e);
    return m;
}

const char* const kEntryJson =
    R"({"name":"Plan \"A\"\\\n\u0001é.txt","folder":"","size":18446744073709551615,)"
    R"("checksum_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("uploaded_by":"Åsa","uploaded_at":"2024-05-01T10:00:00.001500Z","version":4294967295})";

// Gives an entry object with all members, with optional extra members placed first. Its time
// carries a +02:00 offset.
std::string valid_entry(const std::string& extra_first = "") {
    return "{" + extra_first +
           R"("name":"a","folder":"f","size":1,"checksum_sha256":"c","uploaded_by":"u",)"
           R"("uploaded_at":"2024-05-01T12:00:00+02:00","version":1})";
}

// Lets a case change the salt or the files object on its own; files defaults to an empty map.
std::string with_salt(const std::string& salt, const std::string& files = "{}") {
    return R"({"salt":)" + salt + R"(,"files":)" + files + "}";
}

const std::string kSalt16 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";

} // namespace

TEST(ManifestCodec, CompactGoldenBytes) {
    EXPECT_EQ(store::manifest_compact_json(sample_manifest()),
              std::string(
                  R"({"salt":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],"files":{"0123456789ab":)") +
                  kEntryJson + "}}");
    // A default manifest has an all-zero salt and an empty files map, written as {}.
    Manifest empty;
    EXPECT_EQ(store::manifest_compact_json(empty),
              R"({"salt":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"files":{}})");
    // The leading x shows that write_file_entry appends to the string rather than replacing it.
    std::string out = "x";
    store::write_file_entry(sample_manifest().files.begin()->second, out);
    EXPECT_EQ(out, std::string("x") + kEntryJson);
}

TEST(ManifestCodec, PrettyGoldenBytes) {
    Manifest m = sample_manifest();
    std::string salt_lines;
    // The pretty form indents two spaces per level and puts each salt byte on its own line, with
    // no comma after the last.
    for (int v : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
        salt_lines += "    " + std::to_string(v) + ",\n";
    }
    salt_lines += "    255\n";
    EXPECT_EQ(store::manifest_pretty_json(m),
              "{\n  \"salt\": [\n" + salt_lines +
                  "  ],\n  \"files\": {\n    \"0123456789ab\": {\n"
                  "      \"name\": \"Plan \\\"A\\\"\\\\\\n\\u0001\xC3\xA9.txt\",\n"
                  "      \"folder\": \"\",\n"
                  "      \"size\": 18446744073709551615,\n"
                  "      \"checksum_sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "      \"uploaded_by\": \"\xC3\x85sa\",\n"
                  "      \"uploaded_at\": \"2024-05-01T10:00:00.001500Z\",\n"
                  "      \"version\": 4294967295\n"
                  "    }\n  }\n}");
    m.files.clear();
    const std::string pretty = store::manifest_pretty_json(m);
    // With no files, the map is written as {} on the key's line, not as an opened and closed
    // block.
    EXPECT_TRUE(pretty.ends_with("  ],\n  \"files\": {}\n}")) << pretty;
}

TEST(ManifestCodec, ReadsWhatItWritesAndSealedRoundTrip) {
    const Manifest m = sample_manifest();
    auto back = store::parse_manifest_json(store::manifest_compact_json(m));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, m);

    store::WorkspaceKey key{};
    key.fill(7);
    // The compact JSON is sealed under a key of all 7s and must open to an equal manifest.
    auto sealed = store::encrypt_with_key(store::manifest_compact_json(m), key);
    ASSERT_TRUE(sealed.has_value());
    auto opened = store::read_manifest_json(*sealed, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, m);

    // Opening the same bytes under a key of all 8s fails with kind Crypto, not Serialization.
    key.fill(8);
    auto wrong = store::read_manifest_json(*sealed, key);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, store::ManifestError::Kind::Crypto);
}

TEST(ManifestCodec, LenientWhereStoredManifestsDiffer) {
    // Members in another order, unknown members, no folder, an offset time, the array forms,
    // and a repeated file id (the later wins).
    const std::string reordered =
        R"({"files":{"id1":{"version":2,"extra":[1,{"x":1}],"uploaded_at":"2024-05-01T12:00:00+02:00",)"
        R"("uploaded_by":"u","checksum_sha256":"c","size":7,"name":"n"}},"other":null,"salt":)" +
        kSalt16 + "}";
    auto r = store::parse_manifest_json(reordered);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const FileEntry& e = r->files.at("id1");
    EXPECT_EQ(e.folder, "");
    EXPECT_EQ(e.version, 2U);
    EXPECT_EQ(e.size, 7U);
    std::string out;
    store::write_file_entry(e, out);
    // Written back, members come in fixed order with folder present but empty, and the +02:00 time
    // becomes 10:00:00Z with no fraction.
    EXPECT_EQ(out, R"({"name":"n","folder":"","size":7,"checksum_sha256":"c","uploaded_by":"u",)"
                   R"("uploaded_at":"2024-05-01T10:00:00Z","version":2})");

    // The positional form is a two-element array of salt and files, with each entry a
    // seven-element array in write order. .5 s reads as 500,000,000 nanoseconds.
    auto positional = store::parse_manifest_json(
        "[" + kSalt16 + R"(,{"a":["n","f",1,"c","u","2024-05-01T10:00:00.5Z",3]}])");
    ASSERT_TRUE(positional.has_value()) << positional.error().display();
    EXPECT_EQ(positional->files.at("a").folder, "f");
    EXPECT_EQ(positional->files.at("a").uploaded_at.nanos, 500'000'000U);

    auto twice = store::parse_manifest_json(with_salt(
        kSalt16, R"({"a":)" + valid_entry() + R"(,"a":)" +
                     R"({"name":"later","size":1,"checksum_sha256":"c","uploaded_by":"u",)"
                     R"("uploaded_at":"2024-05-01T10:00:00Z","version":1}})"));
    // Only one entry is left under "a", and its name is the later one.
    ASSERT_TRUE(twice.has_value()) << twice.error().display();
    ASSERT_EQ(twice->files.size(), 1U);
    EXPECT_EQ(twice->files.at("a").name, "later");
}

TEST(ManifestCodec, RefusesMalformedManifests) {
    const std::string entry_without = R"({"name":"a","size":1,"checksum_sha256":"c",)"
                                      R"("uploaded_by":"u","uploaded_at":"2024-05-01T10:00:00Z")";
    // Refused: a salt of 15 or 17 bytes, or holding 256 or 1.0; a version over uint32, fractional
    // or missing; a negative size; a duplicate member; a bad time; a wrong type; a duplicate or
    // missing salt or files; files as an array; trailing text; and empty input.
    const std::vector<std::string> bad = {
        with_salt("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"),
        with_salt("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"),
        with_salt("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,256]"),
        with_salt("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1.0]"),
        with_salt(kSalt16, R"({"a":)" + entry_without + R"(,"version":4294967296}})"),
        with_salt(kSalt16, R"({"a":)" + entry_without + R"(,"version":1.5}})"),
        with_salt(kSalt16, R"({"a":)" + entry_without + R"(}})"), // no version
        with_salt(kSalt16, R"({"a":{"name":"a","size":-1,"checksum_sha256":"c","uploaded_by":"u",)"
                           R"("uploaded_at":"2024-05-01T10:00:00Z","version":1}})"),
        with_salt(kSalt16,
                  R"({"a":{"name":"a","name":"b","size":1,"checksum_sha256":"c",)"
                  R"("uploaded_by":"u","uploaded_at":"2024-05-01T10:00:00Z","version":1}})"),
        with_salt(kSalt16, R"({"a":{"name":"a","size":1,"checksum_sha256":"c","uploaded_by":"u",)"
                           R"("uploaded_at":"yesterday","version":1}})"),
        with_salt(kSalt16, R"({"a":{"name":7,"size":1,"checksum_sha256":"c","uploaded_by":"u",)"
                           R"("uploaded_at":"2024-05-01T10:00:00Z","version":1}})"),
        R"({"salt":)" + kSalt16 + R"(,"salt":)" + kSalt16 + R"(,"files":{}})",
        R"({"salt":)" + kSalt16 + "}",
        R"({"files":{}})",
        with_salt(kSalt16, "[]"),
        with_salt(kSalt16) + " x",
        "",
    };
    for (const std::string& text : bad) {
        auto r = store::parse_manifest_json(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind, store::ManifestError::Kind::Serialization) << text;
        EXPECT_FALSE(r.error().text.empty()) << text;
    }
    // Whitespace around the body, tab and CR included, is allowed.
    EXPECT_TRUE(store::parse_manifest_json(" \t\r\n" + with_salt(kSalt16) + "\n ").has_value());
}

TEST(ManifestCodec, RemoveFileEntry) {
    Manifest m = sample_manifest();
    // An unknown id gives no value and leaves the manifest equal to a fresh sample.
    EXPECT_FALSE(store::remove_file_entry(m, "missing").has_value());
    EXPECT_EQ(m, sample_manifest());
    // A known id returns the removed entry and erases it from the map.
    auto removed = store::remove_file_entry(m, "0123456789ab");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->name, sample_manifest().files.at("0123456789ab").name);
    EXPECT_TRUE(m.files.empty());
}
