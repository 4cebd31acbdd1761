// Key listing, the 200-line append and the connection probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "s3_test_util.h"
#include "support/fault_proxy.h"

using namespace varnholt::store;
using namespace varnholt::test;

namespace {

// Builds one ListObjectsV2 result page with the bucket name "b" and prefix "p/" fixed. `contents`
// carries the Contents entries and `tail` carries the truncation flag and any continuation token,
// so a test can shape each page it injects.
std::string page_xml(const std::string& contents, const std::string& tail) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<Name>b</Name><Prefix>p/</Prefix>" +
           contents + tail + "</ListBucketResult>";
}

std::string lines(int from, int to, const char* end) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        out += "line " + std::to_string(i) + end;
    }
    return out;
}

} // namespace

// Spreads the keys over seven subprefixes (i % 7), so the order they are written in differs from
// key order. Zero-padding the numbers makes string order match numeric order, so a plain std::sort
// gives the order the listing must return.
TEST(S3Listing, PagesThroughThousandsOfKeysInOrder) {
    const std::string bucket = create_test_bucket();
    S3Client direct = make_client(moto_endpoint(), bucket);
    std::vector<std::string> keys;
    for (int i = 0; i < 2500; ++i) {
        keys.push_back(fmt::format("p/{:02}/key-{:05}", i % 7, i));
    }
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    // Each of the eight writers starts at its own index and steps by eight, so every one of the
    // 2500 keys is written exactly once, and together they fill the bucket faster than a single
    // thread.
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            for (std::size_t i = static_cast<std::size_t>(w); i < keys.size(); i += 8) {
                written += put_object(direct, keys[i], "", false) ? 1 : 0;
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    ASSERT_EQ(written.load(), 2500);
    // This key lies outside the "p/" prefix and must not show up in the listing, so the size check
    // below also proves that the prefix filters.
    ASSERT_TRUE(put_object(direct, "q/outside", "", false));

    FaultProxy proxy;
    // With no rules added, the proxy lets each request through and records it, so the pages can be
    // counted and inspected afterwards.
    auto listed = list_object_keys(make_client(proxy.endpoint(), bucket), "p/");
    ASSERT_TRUE(listed) << listed.error().display();
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(listed->size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ((*listed)[i].key, keys[i]);
        ASSERT_TRUE((*listed)[i].last_modified.has_value());
        // Every entry must carry a modification time, and the test expects it to have no
        // sub-second part.
        EXPECT_EQ((*listed)[i].last_modified->nanos, 0u);
    }

    const auto requests = proxy.requests();
    // No max-keys is sent, so the page size is the service's default of 1000. 2500 keys then come
    // back in pages of 1000, 1000 and 500, which is three requests.
    ASSERT_EQ(requests.size(), 3u);
    std::string previous_token;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string& target = requests[i].target;
        EXPECT_NE(target.find("list-type=2"), std::string::npos) << target;
        EXPECT_NE(target.find("prefix=p%2F"), std::string::npos) << target;
        EXPECT_EQ(target.find("max-keys"), std::string::npos) << target;
        const auto at = target.find("continuation-token=");
        // Only the first request goes out without a token. Every later one must carry the token
        // its previous page returned.
        EXPECT_EQ(at != std::string::npos, i > 0) << target;
        if (at != std::string::npos) {
            // When no '&' follows, find returns npos and substr clamps the length, so the token
            // runs to the end of the target.
            const std::string token = target.substr(at, target.find('&', at) - at);
            EXPECT_NE(token, previous_token);
            previous_token = token;
        }
    }
}

TEST(S3Listing, EmptyPrefixGivesNothingAfterOneRequest) {
    FaultProxy proxy;
    auto listed = list_object_keys(make_client(proxy.endpoint(), create_test_bucket()), "none/");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(proxy.request_count(), 1u);
}

// Pages the service shapes oddly: a keyless entry, a time with a fraction, a time the program
// cannot represent, and a truncated page without a token, which ends the listing.
TEST(S3Listing, OddPagesFromTheService) {
    FaultProxy proxy;
    // The first page holds p/a with a fractional time, an entry with no Key, and p/b&c with a
    // year-10000 time. It is marked truncated with a token containing '+', '/' and '=', so the
    // next request shows how the token is encoded.
    proxy.add(FaultRule::reply(
        200, page_xml("<Contents><Key>p/a</Key><LastModified>2024-05-01T12:00:00.789Z"
                      "</LastModified></Contents>"
                      "<Contents><LastModified>2024-05-01T12:00:00Z</LastModified></Contents>"
                      "<Contents><Key>p/b&amp;c</Key><LastModified>+10000-01-01T00:00:00Z"
                      "</LastModified></Contents>",
                      "<IsTruncated>true</IsTruncated>"
                      "<NextContinuationToken>tok+/=</NextContinuationToken>")));
    // The second page claims to be truncated but gives no token, which ends the listing without an
    // error and without a third request.
    proxy.add(FaultRule::reply(
        200, page_xml("<Contents><Key>p/d</Key></Contents>", "<IsTruncated>true</IsTruncated>")));
    auto listed = list_object_keys(make_client(proxy.endpoint(), "b"), "p/");
    ASSERT_TRUE(listed) << listed.error().display();
    // The keyless entry is dropped, which leaves p/a, p/b&c and p/d.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].key, "p/a");
    ASSERT_TRUE((*listed)[0].last_modified);
    // The formatted time shows whole seconds, without the .789 fraction the page sent.
    EXPECT_EQ(varnholt::util::format_rfc3339(*(*listed)[0].last_modified), "2024-05-01T12:00:00Z");
    EXPECT_EQ((*listed)[1].key, "p/b&c");
    // A time the program cannot represent leaves last_modified empty, but the entry is kept. The
    // &amp; in its key is decoded to '&'.
    EXPECT_FALSE((*listed)[1].last_modified);
    EXPECT_EQ((*listed)[2].key, "p/d");
    ASSERT_EQ(proxy.request_count(), 2u);
    // The token is percent-encoded in the query, so '+', '/' and '=' become %2B, %2F and %3D.
    EXPECT_NE(proxy.requests()[1].target.find("continuation-token=tok%2B%2F%3D"),
              std::string::npos);
}

TEST(S3Listing, AFailedPageFailsTheWholeListing) {
    FaultProxy proxy;
    proxy.add(FaultRule::reply(200, page_xml("<Contents><Key>p/a</Key></Contents>",
                                             "<IsTruncated>true</IsTruncated>"
                                             "<NextContinuationToken>t</NextContinuationToken>")));
    // Every later request gets a 500. The key already read from page one is not returned, and the
    // error is the service's message for that status.
    proxy.add(FaultRule::status_only(500).forever());
    S3Timing timing = fast_timing();
    timing.client_max_attempts = 1;
    auto listed = list_object_keys(make_client(proxy.endpoint(), "b", timing), "p/");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(),
              "S3 operation failed: HTTP 500 \u2014 Storage service temporarily unavailable. "
              "Please try again.");

    FaultProxy junk;
    // A 200 whose body is not XML still fails the listing, with the generic "response error" text.
    junk.add(FaultRule::reply(200, "this is not xml"));
    auto unreadable = list_object_keys(make_client(junk.endpoint(), "b"), "p/");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "S3 operation failed: response error");
}

TEST(S3Append, KeepsTheLastTwoHundredLines) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    struct Case {
        const char* name;
        std::optional<std::string> before; // none: no object
        std::string after;
    };
    // 199 old lines plus the new one make 200, so the object is kept byte for byte with its \r\n
    // endings. 200 old lines plus the new one make 201, so the first line is dropped and the kept
    // lines come back ending in \n. A body without a final line end gets "new" appended directly
    // after it. 250 empty lines plus "new" make 251 lines, so 199 empty ones stay.
    const Case cases[] = {
        {"missing object", std::nullopt, "new\n"},
        {"199 lines stay byte for byte", lines(1, 199, "\r\n"), lines(1, 199, "\r\n") + "new\n"},
        {"200 lines drop the first", lines(1, 200, "\r\n"), lines(2, 200, "\n") + "new\n"},
        {"no final line end", "a\nb", "a\nbnew\n"},
        {"empty lines count", std::string(250, '\n'), std::string(199, '\n') + "new\n"},
    };
    for (const Case& c : cases) {
        // Each case writes to its own key, so one case's result cannot leak into the next.
        const std::string key = std::string("h/") + c.name;
        if (c.before) {
            ASSERT_TRUE(put_object(client, key, *c.before, false));
        }
        ASSERT_TRUE(append_object_line(client, key, "new")) << c.name;
        EXPECT_EQ(get_object(client, key, kAnyBody).value_or("?"), c.after) << c.name;
    }
}

TEST(S3Append, ContentThatIsNotUtf8IsLeftAlone) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    // The byte 0xff at index 3 cannot start a UTF-8 sequence, which is where the error below
    // points.
    const Bytes bad = "ok\n\xff\xfe\n";
    ASSERT_TRUE(put_object(client, "h", bad, false));
    auto r = append_object_line(client, "h", "new");
    ASSERT_FALSE(r);
    // The append is refused before anything is written, so the object still holds exactly the
    // bytes put above.
    EXPECT_EQ(r.error().display(),
              "S3 operation failed: invalid utf-8 sequence of 1 bytes from index 3");
    EXPECT_EQ(get_object(client, "h", kAnyBody).value_or(""), bad);
}

TEST(S3Probe, ListsWritesAndTidiesUp) {
    const std::string bucket = create_test_bucket();
    FaultProxy proxy;
    // The probe makes three requests in order: a one-key listing to show the bucket can be read, a
    // PUT of a fixed test object to show it can be written, and a DELETE to remove that object
    // again.
    ASSERT_TRUE(probe_connection(make_client(proxy.endpoint(), bucket)));
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target,
              "GET /" + bucket + "?list-type=2&max-keys=1");
    EXPECT_EQ(requests[1].method + " " + requests[1].target,
              "PUT /" + bucket + "/.varnholt/.connection-test");
    EXPECT_EQ(requests[2].method, "DELETE");
    // Checked straight against moto rather than through the proxy: the test object must be gone
    // once the probe succeeds.
    EXPECT_EQ(head_object(make_client(moto_endpoint(), bucket), ".varnholt/.connection-test")
                  .value_or(true),
              false);
}

TEST(S3Probe, ReadableButNotWritableAndAFailedTidyUp) {
    const std::string bucket = create_test_bucket();
    S3Timing timing = patient_timing();
    timing.client_max_attempts = 1;
    DiagCapture quiet;
    {
        FaultProxy proxy;
        // When only the write is refused, the probe names the case and keeps the HTTP 403 text in
        // parentheses.
        proxy.add(FaultRule::status_only(403).only("PUT").forever());
        auto r = probe_connection(make_client(proxy.endpoint(), bucket, timing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "S3 operation failed: Bucket is readable but not writable. Check your IAM "
                  "permissions. (HTTP 403 \u2014 Access denied. Check that your access key and "
                  "secret key are correct.)");
    }
    {
        FaultProxy proxy;
        proxy.add(FaultRule::status_only(500).only("DELETE").forever());
        // A failed delete of the test object does not fail the probe, which has already shown the
        // bucket can be read and written.
        EXPECT_TRUE(probe_connection(make_client(proxy.endpoint(), bucket, timing)));
    }
    {
        FaultProxy proxy;
        // A 404 on the listing ends the probe after that single request, and no write is tried.
        proxy.add(FaultRule::status_only(404).only("GET"));
        auto r = probe_connection(make_client(proxy.endpoint(), bucket, timing));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "S3 operation failed: HTTP 404 \u2014 Resource not found. The bucket or file "
                  "may have been deleted.");
        EXPECT_EQ(proxy.request_count(), 1u);
    }
}
