/*
 * Exercises the strict JSON reader and the writers built on the library's Json type.
 * parse_json_strict takes text, optional declared map paths and an optional per-container member
 * limit. It returns either a Json or an error string whose exact wording these tests pin down. The
 * typed getters read fields out of the parsed value and report errors in that same wording.
 * json_compact and json_pretty write values back in insertion order, and the compact form is held
 * to the library's own dump output byte for byte.
 */
#include "util/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace varnholt::util {
namespace {

TEST(JsonStrict, AcceptsOneValueWithJsonWhiteSpaceAround) {
    // Space, tab, CR and LF around the single value are accepted. The UTF-8 string content
    // survives unchanged, and the compact output drops every space between tokens.
    auto v = parse_json_strict(" \t\r\n{\"a\":[1,{\"b\":null}],\"c\":\"\xc3\xa9\"}\n ");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json_compact(*v), "{\"a\":[1,{\"b\":null}],\"c\":\"\xc3\xa9\"}");
}

TEST(JsonStrict, RefusesWhatIsNotExactlyOneValue) {
    // Each text is paired with a fragment that must appear in the error. Positions are 1-based
    // line and column of the first extra character; in "{\"a\":1} x" that character is the x, the
    // ninth character.
    struct Case {
        const char* text;
        const char* error; // a part of the reader's text
    } cases[] = {
        {"{\"a\":1,\"a\":2}", "duplicate field `a`"},
        {"[{\"x\":{\"k\":1,\"k\":1}}]", "duplicate field `k`"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"", "parse error"},
        {"   ", "parse error"},
        {"{\"a\":1", "parse error"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"\f{}", "parse error"},
        {"{\"a\":\"\xff\"}", "parse error"},
        {"{\"a\":1,}", "parse error"},
        {"// c\n{}", "parse error"},
        {"1e400", "number overflow"},
    };
    // A leading BOM, a form feed, a trailing comma, a comment and an invalid byte inside a string
    // are all refused. 1e400 lies outside the double range and is reported as an overflow rather
    // than read as infinity.
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_NE(v.error().find(c.error), std::string::npos) << c.text << " -> " << v.error();
    }
    // For a duplicate, the fragment is the whole message, with no position appended.
    EXPECT_EQ(parse_json_strict("{\"a\":1,\"a\":2}").error(), "duplicate field `a`");
}

TEST(JsonStrict, NestingIsBounded) {
    // One hundred levels of nesting are accepted.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_TRUE(parse_json_strict(deep));
    // Two hundred thousand levels must end in the reader's own depth error, not in a crash.
    std::string too_deep(200'000, '[');
    too_deep += std::string(200'000, ']');
    auto v = parse_json_strict(too_deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "recursion limit exceeded");
}

TEST(JsonStrict, DeclaredMapsKeepTheLaterValueOnly) {
    // Two paths are declared: the top-level member "files", and member "1", which in an array
    // document is the element at index 1.
    const std::vector<JsonPath> maps{{"files"}, {"1"}};
    auto v = parse_json_strict(
        R"({"files":{"id1":{"n":1},"id2":{"n":2},"id1":{"n":3}},"other":{"id1":0}})", maps);
    ASSERT_TRUE(v) << v.error();
    // Inside a declared map, a repeated key replaces the earlier value but keeps the first key's
    // position. So id1 stays ahead of id2 and holds n 3.
    EXPECT_EQ(json_compact((*v)["files"]), R"({"id1":{"n":3},"id2":{"n":2}})");
    // The positional form reaches the same map through its array index.
    auto arr = parse_json_strict(R"([[1],{"a":{"n":1},"a":{"n":2}}])", maps);
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(json_compact((*arr)[1]), R"({"a":{"n":2}})");
    // Entries inside a map, the document itself, and objects elsewhere stay strict.
    EXPECT_FALSE(parse_json_strict(R"({"files":{"a":{"n":1,"n":2}}})", maps));
    EXPECT_FALSE(parse_json_strict(R"({"files":{},"files":{}})", maps));
    EXPECT_FALSE(parse_json_strict(R"({"x":{"files":{"a":1,"a":2}}})", maps));
}

TEST(JsonStrict, LargeObjectsKeepOrderAndFindRepeats) {
    std::string text = "{";
    // A hundred thousand distinct keys check order and duplicate detection at a size where neither
    // can be faked by a small case.
    for (int i = 0; i < 100'000; ++i) {
        text += fmt::format("\"k{}\":{},", i, i);
    }
    // The loop leaves a trailing comma. Cutting it gives valid text, while appending a repeated
    // member instead reuses that comma.
    auto ok = parse_json_strict(text.substr(0, text.size() - 1) + "}");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 100'000u);
    // The first key is still k0, so the object keeps insertion order rather than sorting its keys.
    EXPECT_EQ(ok->begin().key(), "k0");
    EXPECT_EQ((*ok)["k99999"], 99'999);
    auto repeated = parse_json_strict(text + "\"k0\":1}");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), "duplicate field `k0`");
}

TEST(JsonStrict, MemberLimitCountsEveryObjectAndArray) {
    // With a limit of 2, each object or array is counted on its own. The second text holds seven
    // values in total, but no container holds more than two.
    for (const char* within : {R"({"a":1,"b":[1,2]})", R"([[1,2],{"a":{"b":1,"c":2}}])"}) {
        EXPECT_TRUE(parse_json_strict(within, {}, 2)) << within;
    }
    for (const char* over : {R"({"a":1,"b":2,"c":3})", "[1,2,3]", R"({"a":[1,[2,3,4]]})",
                             R"([{},{},{}])", R"({"a":{"b":1,"c":2,"d":3}})"}) {
        // Every text here has one container with three members, whether at the top, inside an
        // array or inside an object, and each fails with the same message.
        auto v = parse_json_strict(over, {}, 2);
        ASSERT_FALSE(v) << over;
        EXPECT_EQ(v.error(), "more than 2 members in one object or array") << over;
    }
    // A repeated id in a declared map replaces its value and adds no member.
    const std::vector<JsonPath> maps{{}};
    // An empty path declares the document itself a map. The four members carry only two distinct
    // keys, so the limit of 2 is kept.
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":2,"a":3,"b":4})", maps, 2));
}

TEST(JsonWrite, AppendedMembersKeepTheirOrder) {
    Json obj = Json::object();
    // json_append_member adds at the end, so the output follows call order, z before a, while
    // lookup by key still works.
    json_append_member(obj, "z", 1);
    json_append_member(obj, "a", Json::array({2}));
    EXPECT_EQ(json_compact(obj), R"({"z":1,"a":[2]})");
    EXPECT_EQ(obj["a"][0], 2);
}

TEST(JsonTyped, IntegerGettersCheckTypeAndRange) {
    struct Case {
        const char* text;
        std::string i64, u64, u32, u8; // value, or the error text
    } cases[] = {
        {"0", "0", "0", "0", "0"},
        {"255", "255", "255", "255", "255"},
        {"256", "256", "256", "256", "invalid value: integer `256`, expected u8"},
        {"-1", "-1", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u8"},
        {"4294967296", "4294967296", "4294967296",
         "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected u8"},
        {"-9223372036854775808", "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u64",
         "invalid value: integer `-9223372036854775808`, expected u32",
         "invalid value: integer `-9223372036854775808`, expected u8"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
         "9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32",
         "invalid value: integer `9223372036854775808`, expected u8"},
        {"1.5", "invalid type: floating point `1.5`, expected i64",
         "invalid type: floating point `1.5`, expected u64",
         "invalid type: floating point `1.5`, expected u32",
         "invalid type: floating point `1.5`, expected u8"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64",
         "invalid type: floating point `1000.0`, expected u64",
         "invalid type: floating point `1000.0`, expected u32",
         "invalid type: floating point `1000.0`, expected u8"},
        {"2.0", "invalid type: floating point `2.0`, expected i64",
         "invalid type: floating point `2.0`, expected u64",
         "invalid type: floating point `2.0`, expected u32",
         "invalid type: floating point `2.0`, expected u8"},
        {"\"7\"", "invalid type: string \"7\", expected i64",
         "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected u32",
         "invalid type: string \"7\", expected u8"},
        {"null", "invalid type: null, expected i64", "invalid type: null, expected u64",
         "invalid type: null, expected u32", "invalid type: null, expected u8"},
    };
    // show widens signed and small results to int64 for printing.
    const auto show = [](const auto& r) {
        return r ? std::to_string(static_cast<std::int64_t>(*r)) : r.error();
    };
    // u64 gets its own printer because values above the int64 range would turn negative under that
    // cast.
    const auto show_u64 = [](const auto& r) { return r ? std::to_string(*r) : r.error(); };
    // A float never converts, even an integral one such as 2.0 or 1e3. Its message prints the
    // value with at least one decimal, as in 1000.0.
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(show(json_i64(*v)), c.i64) << c.text;
        EXPECT_EQ(show_u64(json_u64(*v)), c.u64) << c.text;
        EXPECT_EQ(show(json_u32(*v)), c.u32) << c.text;
        EXPECT_EQ(show(json_u8(*v)), c.u8) << c.text;
    }
    // Past the unsigned 64-bit range the reader has only a float.
    EXPECT_FALSE(json_u64(*parse_json_strict("18446744073709551616")));
    // 2^64 − 1 is the largest text still kept as an integer.
    EXPECT_EQ(json_u64(*parse_json_strict("18446744073709551615")), 18446744073709551615ULL);
}

TEST(JsonTyped, StringsBoolsAndMembers) {
    auto v = *parse_json_strict(R"({"s":"x","b":true,"n":null,"i":1})");
    EXPECT_EQ(json_string(v["s"]), "x");
    // Type errors name what was found, with its value in backticks for numbers and booleans and in
    // quotes for strings, followed by the expected type.
    EXPECT_EQ(json_string(v["i"]).error(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(json_bool(v["b"]), true);
    EXPECT_EQ(json_bool(v["s"]).error(), "invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(json_string(v["b"]).error(), "invalid type: boolean `true`, expected a string");

    // json_member returns a pointer into the value itself: it equals the address of v["s"].
    EXPECT_EQ(*json_member(v, "s"), &v["s"]);
    EXPECT_TRUE(json_member(v, "n"));
    EXPECT_EQ(json_member(v, "zz").error(), "missing field `zz`");
    // A member asked of a non-object is reported as "expected a map".
    EXPECT_EQ(json_member(v["i"], "s").error(), "invalid type: integer `1`, expected a map");
    // json_optional_member gives nullptr for a null member just as for a missing one, whereas
    // json_member accepts the null.
    EXPECT_EQ(json_optional_member(v, "n"), nullptr);
    EXPECT_EQ(json_optional_member(v, "zz"), nullptr);
    EXPECT_EQ(json_optional_member(v, "i"), &v["i"]);
}

TEST(JsonWrite, CompactAndPrettyFormsKeepOrderAndUtf8) {
    Json v = Json::object();
    v["name"] = "caf\xc3\xa9 \"q\" \\ \x01\n";
    v["folder"] = "";
    v["expires_at"] = nullptr;
    v["salt"] = Json::array({1, 2});
    v["files"] = Json::object();
    v["version"] = 1;
    EXPECT_EQ(json_compact(v),
              "{\"name\":\"caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001\\n\",\"folder\":\"\","
              "\"expires_at\":null,\"salt\":[1,2],\"files\":{},\"version\":1}");
    // The pretty form indents by two spaces, puts one space after each colon, and keeps empty
    // containers on one line.
    EXPECT_EQ(json_pretty(v), "{\n"
                              "  \"name\": \"caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001\\n\",\n"
                              "  \"folder\": \"\",\n"
                              "  \"expires_at\": null,\n"
                              "  \"salt\": [\n"
                              "    1,\n"
                              "    2\n"
                              "  ],\n"
                              "  \"files\": {},\n"
                              "  \"version\": 1\n"
                              "}");
    // A string that is not UTF-8 is written, not thrown on.
    EXPECT_EQ(json_compact(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}

// The compact writer takes short cuts; what it writes is still the library's own compact form.
TEST(JsonWrite, CompactFormIsTheLibrarysByteForByte) {
    Json keys = Json::object();
    // Keys cover every escape class, a cut multi-byte sequence, invalid bytes and the empty key,
    // each mapped to itself as its value.
    for (const char* key : {"plain", "q\"uote", "back\\slash", "tab\t", "nul\x01", "del\x7f",
                            "caf\xc3\xa9", "bad\xc3", "\xff\xfe", ""}) {
        keys[key] = key;
    }
    // The values span null and booleans, the int64 minimum and uint64 maximum, negative zero and
    // doubles that need shortest round-trip digits. They also include nested empty containers, a
    // binary value, and a string with multi-byte characters and a control byte.
    const Json values[] = {
        keys,
        Json::array({nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300, 0.1}),
        Json::array({Json::object(), Json::array(), Json::array({Json::array({Json::object()})})}),
        Json::binary({1, 2, 3}),
        Json("\xe2\x80\xae\xf0\x9f\x98\x80 \x1f/"),
    };
    for (const Json& v : values) {
        // The reference is dump with no indent and with invalid UTF-8 replaced, the same handling
        // the compact writer gives to bad bytes.
        EXPECT_EQ(json_compact(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

} // namespace
} // namespace varnholt::util
