/*
 * Tests invite codes, the text a member hands on so another can reach the same bucket.
 * export_invite builds a code from the config that save_config stored through the keychain, and
 * parse_invite turns a code back into the storage fields or an exact error message. Every result
 * passes through to_reply, so a test compares either the JSON ok value or the error text. The
 * failure table fixes which message each malformed code draws. The last test builds codes straight
 * from a payload with invite_code and checks that parsing refuses control characters in each
 * field.
 */
#include "session/invite.h"

#include <gtest/gtest.h>

#include "session/config.h"
#include "session/config_test_support.h"

namespace varnholt::session {
namespace {

using test::FaultyKeychain;
using test::TempHome;

// Starts from test::sample_config and overrides only the endpoint, secret key and workspace
// directory. The bucket, access key and region therefore come from the sample, and the round-trip
// test's expected JSON shows their values.
SavedConfig saved(std::string endpoint, std::string secret_key) {
    SavedConfig c = test::sample_config();
    c.endpoint = std::move(endpoint);
    c.secret_key = std::move(secret_key);
    // The parsed payload in the round-trip test holds only endpoint, bucket, access key, secret
    // key and region, so this directory is not among the fields a parsed invite returns.
    c.workspace_dir = "/home/ann/work";
    return c;
}

TEST(InviteCode, ExportGivesTheExactCode) {
    TempHome home;
    FaultyKeychain keychain;
    // Before anything is saved, export reports the missing config instead of producing a code.
    EXPECT_EQ(to_reply(export_invite(keychain)).error(),
              "No saved config. Connect to a bucket first.");
    // Only after a successful save can export read a config back through the keychain. The
    // expected reply is one JSON string: the varn: prefix followed by the encoded payload, with no
    // padding.
    ASSERT_TRUE(save_config(saved("https://s3.eu-central-1.example.net", "wJalr/XUtnFEMI+K7MDENG"),
                            keychain));
    // 167 bytes of JSON: the last group is a pair, so the text ends in three characters.
    EXPECT_EQ(to_reply(export_invite(keychain)),
              util::Json("varn:eyJ2IjoxLCJlbmRwb2ludCI6Imh0dHBzOi8vczMuZXUtY2VudHJhbC0xLmV4YW1wbGUu"
                         "bmV0IiwiYnVja2V0IjoidGVhbS1maWxlcyIsImFjY2Vzc19rZXkiOiJBS0lBRVhBTVBMRSIs"
                         "InNlY3JldF9rZXkiOiJ3SmFsci9YVXRuRkVNSStLN01ERU5HIiwicmVnaW9uIjoiZXUtY2Vu"
                         "dHJhbC0xIn0"));
}

// Quotes, backslashes, accented letters and a four-byte emoji in the endpoint and secret must come
// back unchanged after export and parse.
TEST(InviteCode, RoundTripKeepsQuotesAndNonAscii) {
    TempHome home;
    FaultyKeychain keychain;
    ASSERT_TRUE(
        save_config(saved("https://s3.example.net/\"quoted\" \\ päth", "sëcret\"'🔑\\"), keychain));
    auto code = to_reply(export_invite(keychain));
    ASSERT_TRUE(code) << code.error();
    // The exported string goes straight back into parse_invite, so any change to the text between
    // the two would show up here.
    auto parsed = to_reply(parse_invite(code->get<std::string>()));
    ASSERT_TRUE(parsed) << parsed.error();
    // json_compact re-serialises the parsed payload, so the expected text shows the quote and
    // backslash escaped again and the non-ASCII characters as raw UTF-8.
    EXPECT_EQ(util::json_compact(*parsed),
              R"({"endpoint":"https://s3.example.net/\"quoted\" \\ päth","bucket":"team-files",)"
              R"("access_key":"AKIAEXAMPLE","secret_key":"sëcret\"'🔑\\","region":"eu-central-1"})");
}

TEST(InviteCode, FailureTable) {
    // The three messages separate the stages a code fails at: the prefix, the encoded text, and
    // reading the payload. An unsupported version has a message of its own in the last case.
    const std::string must_start = "Invalid invite code — must start with varn:";
    const std::string corrupted = "Invalid invite code — corrupted data";
    const std::string unreadable = "Invalid invite code — cannot read payload";
    // A reference code that the final check confirms parses. Several cases prepend, append or
    // alter its prefix, so each of those failures comes from that change alone.
    const std::string ok =
        "varn:eyJ2IjoxLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6ImEi"
        "LCJzZWNyZXRfa2V5IjoicyIsInJlZ2lvbiI6InIifQ";
    struct Case {
        std::string code;
        std::string error;
    };
    // The prefix is matched exactly and case-sensitively before any trimming: a leading space or
    // VARN: fails the prefix check, while a trailing newline passes it and then fails decoding.
    // Padding, + and /, a lone last character and non-zero leftover bits are all corrupt. A
    // version of 2 draws the update message, while 256, -1, a string and 1.0 count as unreadable,
    // as do a missing field, a repeated field and text after the object.
    const Case cases[] = {
        {"", must_start},
        {"varn", must_start},
        {" " + ok, must_start},
        {"VARN:" + ok.substr(5), must_start},
        {ok + "\n", corrupted},
        {"varn:e30=", corrupted}, // padding
        {"varn:e3+", corrupted},  // standard alphabet
        {"varn:e3/", corrupted},
        {"varn:e", corrupted},   // a lone last character
        {"varn:e31", corrupted}, // leftover bits not zero
        {"varn:", unreadable},
        {"varn:e30", unreadable}, // {}
        {"varn:eyJ2IjoyNTYsImVuZHBvaW50IjoiZSIsImJ1Y2tldCI6ImIiLCJhY2Nlc3Nfa2V5IjoiYSIsInNlY3JldF9r"
         "ZXkiOiJzIiwicmVnaW9uIjoiciJ9",
         unreadable}, // v 256
        {"varn:eyJ2IjotMSwiZW5kcG9pbnQiOiJlIiwiYnVja2V0IjoiYiIsImFjY2Vzc19rZXkiOiJhIiwic2VjcmV0X2tl"
         "eSI6InMiLCJyZWdpb24iOiJyIn0",
         unreadable}, // v -1
        {"varn:eyJ2IjoiMSIsImVuZHBvaW50IjoiZSIsImJ1Y2tldCI6ImIiLCJhY2Nlc3Nfa2V5IjoiYSIsInNlY3JldF9r"
         "ZXkiOiJzIiwicmVnaW9uIjoiciJ9",
         unreadable}, // v "1"
        {"varn:eyJ2IjoxLjAsImVuZHBvaW50IjoiZSIsImJ1Y2tldCI6ImIiLCJhY2Nlc3Nfa2V5IjoiYSIsInNlY3JldF9r"
         "ZXkiOiJzIiwicmVnaW9uIjoiciJ9",
         unreadable}, // v 1.0
        {"varn:eyJ2IjoxLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6ImEiLCJzZWNyZXRfa2V5"
         "IjoicyJ9",
         unreadable}, // no region
        {"varn:eyJ2IjoxLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6ImEiLCJzZWNyZXRfa2V5"
         "IjoicyIsInJlZ2lvbiI6InIiLCJidWNrZXQiOiJjIn0",
         unreadable}, // bucket twice
        {"varn:eyJ2IjoxLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6ImEiLCJzZWNyZXRfa2V5"
         "IjoicyIsInJlZ2lvbiI6InIifXg",
         unreadable}, // "x" after the object
        {"varn:eyJ2IjoyLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6ImEiLCJzZWNyZXRfa2V5"
         "IjoicyIsInJlZ2lvbiI6InIifQ",
         "Invite code version 2 not supported. Please update Varnholt."},
    };
    // Each code must fail with exactly its expected message. Streaming c.code into the assertions
    // names the failing case.
    for (const auto& c : cases) {
        auto result = to_reply(parse_invite(c.code));
        ASSERT_FALSE(result) << c.code;
        EXPECT_EQ(result.error(), c.error) << c.code;
    }

    // White space around the object and unknown members are fine.
    auto spaced =
        to_reply(parse_invite("varn:IAp7InYiOjEsImVuZHBvaW50IjoiZSIsImJ1Y2tldCI6ImIiLCJhY2Nlc3Nf"
                              "a2V5IjoiYSIsInNlY3JldF9rZXkiOiJzIiwicmVnaW9uIjoiciIsImV4dHJhIjpbMV19"
                              "CQ0K"));
    ASSERT_TRUE(spaced) << spaced.error();
    // The compact output lists only the five storage fields, so the unknown member is dropped
    // rather than carried through.
    EXPECT_EQ(util::json_compact(*spaced),
              R"({"endpoint":"e","bucket":"b","access_key":"a","secret_key":"s","region":"r"})");
    EXPECT_TRUE(to_reply(parse_invite(ok)));
}

// A crafted code must not carry a line break into a request header, nor any other control
// character into the set-up form.
TEST(InviteCode, ControlCharactersInAnyFieldAreRefused) {
    // Pointers to members let one loop put each bad value into each of the five fields in turn,
    // paired with the label the error message must name.
    const std::pair<std::string InvitePayload::*, std::string> fields[] = {
        {&InvitePayload::endpoint, "endpoint"},     {&InvitePayload::bucket, "bucket name"},
        {&InvitePayload::access_key, "access key"}, {&InvitePayload::secret_key, "secret key"},
        {&InvitePayload::region, "region"},
    };
    for (const auto& [field, label] : fields) {
        for (const std::string& bad :
             {std::string("x\r\nX-Injected: 1"), std::string("\x7f"), std::string("a\0b", 3)}) {
            // Every other field holds a plain value, so the only control character is in the field
            // under test.
            InvitePayload payload;
            payload.endpoint = "http://127.0.0.1:9";
            payload.bucket = "b";
            payload.access_key = "a";
            payload.secret_key = "s";
            payload.region = "r";
            payload.*field = bad;
            // The code is built from the payload with invite_code and then parsed, so the refusal
            // being checked comes from parse_invite.
            auto parsed = to_reply(parse_invite(invite_code(payload)));
            ASSERT_FALSE(parsed) << label;
            EXPECT_EQ(parsed.error(),
                      "Invalid invite code — " + label + " contains control character");
        }
    }
}

} // namespace
} // namespace varnholt::session
