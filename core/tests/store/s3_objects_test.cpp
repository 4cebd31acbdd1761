// Single-object operations against moto itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "s3_test_util.h"
#include "store/names.h"
#include "support/fault_proxy.h"
#include "support/s3rver.h"

using namespace varnholt::store;
using namespace varnholt::test;

// These keys contain spaces, '+', '%', an already-encoded "%2F", non-ASCII UTF-8, dot segments,
// '#', '?', '&', '~' and '='. Each must reach exactly its own object, so a key that was normalised
// or split would show up as a missing body or an extra listed name.
TEST(S3Objects, OddKeysNameExactlyOneObjectAndBodiesSurvive) {
    const std::string bucket = create_test_bucket();
    S3Client client = make_client(moto_endpoint(), bucket);
    const std::vector<std::string> keys = {
        "with space.txt",
        "plus+sign",
        "100%",
        "%2F",
        "\xc3\xbcnic\xc3\xb8"
        "de/\xe6\x97\xa5.txt",
        "../escape",
        "a/../b",
        "dir/./dot",
        "hash#tag",
        "what?x=1&y",
        "tilde~and=equals",
    };
    for (const auto& key : keys) {
        ASSERT_TRUE(put_object(client, key, "body of " + key, false)) << key;
    }
    for (const auto& key : keys) {
        auto body = get_object(client, key, kAnyBody);
        ASSERT_TRUE(body) << key << ": " << body.error().display();
        EXPECT_EQ(*body, "body of " + key);
        EXPECT_EQ(head_object(client, key).value_or(false), true) << key;
    }
    // An empty prefix lists the whole bucket. Comparing it as a set with the keys shows that none
    // was renamed, merged or lost on the way.
    auto listed = list_object_keys(client, "");
    ASSERT_TRUE(listed) << listed.error().display();
    std::set<std::string> names;
    for (const auto& o : *listed) {
        names.insert(o.key);
    }
    EXPECT_EQ(names, std::set<std::string>(keys.begin(), keys.end()));
}

TEST(S3Objects, EmptyBodyAndMissingKeys) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    // An empty body is a real object: get returns "" and head reports it present, unlike the
    // missing keys below.
    ASSERT_TRUE(put_object(client, "empty", "", false));
    EXPECT_EQ(get_object(client, "empty", kAnyBody).value_or("not empty"), "");
    EXPECT_EQ(head_object(client, "empty").value_or(false), true);

    // head_object reports a missing key as the value false, not as an error, while get_object
    // fails with "Object not found" and the key.
    EXPECT_EQ(head_object(client, "missing").value_or(true), false);
    auto missing = get_object(client, "dir/missing", kAnyBody);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Object not found: dir/missing");
    // moto answers a delete of a missing key with success, and so do we.
    EXPECT_TRUE(delete_object(client, "missing"));

    ASSERT_TRUE(delete_object(client, "empty"));
    EXPECT_EQ(head_object(client, "empty").value_or(true), false);
}

TEST(S3Objects, CreateOnlyPutRefusesAnExistingKey) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    // The last argument true asks for a create-only put. A second create-only put on the key is a
    // Conflict and leaves "first" in place, while a plain put still overwrites.
    ASSERT_TRUE(put_object(client, "lock", "first", true));
    auto again = put_object(client, "lock", "second", true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Conflict: object already exists");
    EXPECT_EQ(get_object(client, "lock", kAnyBody).value_or(""), "first");
    EXPECT_TRUE(put_object(client, "lock", "third", false));
    EXPECT_EQ(get_object(client, "lock", kAnyBody).value_or(""), "third");
}

// Conditional writes racing for one key have exactly one winner, and a copy made on its source's
// ETag copies that content even while writes replace the source. Bodies past moto's in-memory
// limit (5 MiB) are written to disk between its look-up and its store, which leaves time for a
// second write to slip in where nothing takes them one at a time.
TEST(S3Objects, ConditionalWritesRacingForOneKeyHaveOneWinner) {
    constexpr int kRacers = 20;
    // Starts all kRacers writers on their own threads at once and counts how many report true,
    // which is how many writes took effect.
    const auto race = [](const std::function<bool(int)>& write) {
        std::vector<std::thread> threads;
        std::atomic<int> won{0};
        for (int i = 0; i < kRacers; ++i) {
            threads.emplace_back([&, i] { won += write(i) ? 1 : 0; });
        }
        for (auto& t : threads) {
            t.join();
        }
        return won.load();
    };
    // A put's or a copy's answer: Done, or anything else (an error fails the test).
    const auto done = [](const auto& answer) {
        // Any error fails the test here, but the racer still counts it as not having won.
        EXPECT_TRUE(answer) << answer.error().display();
        return answer && answer->answer == ConditionalAnswer::Done;
    };
    // The writer's text leads the body, so a winner can be told apart. The padding of 6 << 20
    // bytes (6 MiB) puts each body past moto's 5 MiB in-memory limit, where the race described
    // above can occur.
    const auto body = [](const std::string& what) { return what + std::string(6 << 20, '.'); };
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    // Sends one conditional put of a full-sized body and reports whether it came back Done.
    const auto put = [&](const std::string& key, const std::string& what, Precondition condition) {
        const Bytes bytes = body(what);
        PutArgs args;
        args.key = key;
        args.body = &bytes;
        args.condition = std::move(condition);
        return done(put_object(client, args));
    };

    // With Precondition::absent, only the first racer may create the key, and all the others are
    // refused.
    EXPECT_EQ(
        race([&](int i) { return put("created", std::to_string(i), Precondition::absent()); }), 1);

    // The outer check is that the HEAD worked, the inner one that the answer had an ETag. Both
    // must hold before it is used as a condition.
    auto etag = head_object_etag(client, "created");
    ASSERT_TRUE(etag && *etag) << "no ETag";
    // Every racer conditions on the same ETag. Once one replaces the object the ETag changes, so
    // exactly one racer wins.
    EXPECT_EQ(race([&](int i) {
                  return put("created", "again " + std::to_string(i),
                             Precondition::matches(**etag));
              }),
              1);

    // Even racers copy the source as read; odd ones replace it on that same ETag.
    ASSERT_TRUE(put_object(client, "source", body("as read"), false));
    etag = head_object_etag(client, "source");
    ASSERT_TRUE(etag && *etag) << "no ETag";
    EXPECT_EQ(race([&](int i) {
                  if (i % 2 == 0) {
                      // A copy on the old ETag either copies the body as it was read or is
                      // refused. It returns false so that only the odd racers' puts are counted.
                      done(copy_object(client, CopyArgs{"source", "copy/" + std::to_string(i),
                                                        Precondition::matches(**etag)}));
                      return false;
                  }
                  return put("source", "newer", Precondition::matches(**etag));
              }),
              1);
    // Copies that were refused do not exist, and every copy that does exist must start with "as
    // read", never with "newer".
    for (int i = 0; i < kRacers; i += 2) {
        const std::string key = "copy/" + std::to_string(i);
        if (head_object(client, key).value_or(false)) {
            EXPECT_EQ(get_object(client, key, kAnyBody).value_or("").substr(0, 7), "as read")
                << key;
        }
    }
}

// The service copies an object within the bucket, on moto and on s3rver (which does not decode
// an encoded "+" in the source, so it gets a key like the program's own); a missing source is
// NotFound; a 200 whose body is an error document failed and is tried again.
TEST(S3Objects, CopyObjectCopiesWithinTheBucket) {
    // The same steps run against moto and against s3rver, each with a fresh bucket and a proxy in
    // front of it.
    for (const bool second_server : {false, true}) {
        SCOPED_TRACE(second_server ? "s3rver" : "moto");
        const std::string bucket = second_server ? create_s3rver_bucket() : create_test_bucket();
        FaultProxy proxy(second_server ? s3rver_endpoint() : moto_endpoint());
        S3Client client =
            second_server ? S3Client(S3Settings{proxy.endpoint(), bucket, kS3rverAccessKey,
                                                kS3rverSecretKey, kTestRegion, patient_timing()})
                          : make_client(proxy.endpoint(), bucket);
        // On s3rver the source key has no '+' or space, for the decoding reason given in the
        // comment above.
        const std::string source = second_server ? "files/0123456789ab" : "files/with space+plus";
        ASSERT_TRUE(put_object(client, source, "the content", false));
        auto copied = copy_object(client, source, "staging/copy");
        ASSERT_TRUE(copied) << copied.error().display();
        EXPECT_EQ(get_object(client, "staging/copy", kAnyBody).value_or(""), "the content");

        // A missing source is reported as not found, and no destination object is created.
        auto missing = copy_object(client, "files/missing", "staging/none");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "Object not found: files/missing");
        EXPECT_EQ(head_object(client, "staging/none").value_or(true), false);

        ASSERT_TRUE(put_object(client, source, "newer", false));
        // The next PUT, which is the copy request, gets a 200 whose body is an error document. The
        // copy counts it as a failure and tries again, so it still succeeds and copies "newer".
        proxy.add(FaultRule::reply(200, "<?xml version=\"1.0\"?><Error><Code>InternalError</Code>"
                                        "<Message>We encountered an internal error.</Message>"
                                        "</Error>")
                      .only("PUT"));
        ASSERT_TRUE(copy_object(client, source, "staging/copy"));
        EXPECT_EQ(get_object(client, "staging/copy", kAnyBody).value_or(""), "newer");
    }
}

// The manifest's conditional read: the ETag comes back quoted, and sending it gives a 304.
TEST(S3Objects, ConditionalGetAnswers304WithTheStoredEtag) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    ASSERT_TRUE(put_object(client, "m", "manifest", false));
    // Sends a raw GET through the client. The ETag the store returns must be quoted.
    auto first = client.send(S3Request{S3Method::Get, "m", {}, {}, nullptr});
    ASSERT_TRUE(first);
    const std::string etag = first->etag();
    ASSERT_GE(etag.size(), 2u);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(first->body, "manifest");

    // Sending the stored ETag back in If-None-Match yields a 304, which send returns as a response
    // rather than an error.
    auto same = client.send(S3Request{S3Method::Get, "m", {}, {{"If-None-Match", etag}}, nullptr});
    ASSERT_TRUE(same) << map_s3_error(same.error());
    EXPECT_EQ(same->status, 304);

    ASSERT_TRUE(put_object(client, "m", "changed", false));
    // After the object changes, the same ETag no longer matches, so a full 200 with the new body
    // comes back.
    auto changed =
        client.send(S3Request{S3Method::Get, "m", {}, {{"If-None-Match", etag}}, nullptr});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(changed->body, "changed");
}

// What goes on the wire: signed payload hash, no Content-Type, no Expect, path-style.
TEST(S3Objects, RequestsCarryOnlyWhatIsSigned) {
    const std::string bucket = create_test_bucket();
    FaultProxy proxy;
    S3Client client = make_client(proxy.endpoint(), bucket);
    const Bytes body(300'000, 'x');
    // A create-only put goes through the proxy in a single request. Its target, headers and body
    // size are then checked as sent.
    ASSERT_TRUE(put_object(client, "dir/a b", body, true));
    ASSERT_EQ(proxy.request_count(), 1u);
    const SeenRequest put = proxy.requests()[0];
    EXPECT_EQ(put.method, "PUT");
    // Path-style addressing puts the bucket first in the path, and the space in the key is sent as
    // %20.
    EXPECT_EQ(put.target, "/" + bucket + "/dir/a%20b");
    EXPECT_EQ(put.body_size, body.size());
    EXPECT_EQ(put.headers.count("content-type"), 0u);
    EXPECT_EQ(put.headers.count("expect"), 0u);
    // The payload hash header is the SHA-256 of the body itself, and the signature covers it.
    EXPECT_EQ(put.headers.at("x-amz-content-sha256"), sha256_hex(body));
    EXPECT_EQ(put.headers.at("if-none-match"), "*");
    EXPECT_TRUE(
        put.headers.at("authorization").starts_with("AWS4-HMAC-SHA256 Credential=testing/"));
    // The signed-header list must be exactly host, if-none-match, x-amz-content-sha256 and
    // x-amz-date, in that order.
    EXPECT_NE(put.headers.at("authorization")
                  .find("SignedHeaders=host;if-none-match;"
                        "x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
}

TEST(S3Objects, HundredMebibyteBodyRoundTrips) {
    // S3Timing{} gives the client the default timing, rather than a test timing, for the 100 MiB
    // transfer.
    S3Client client = make_client(moto_endpoint(), create_test_bucket(), S3Timing{});
    Bytes body(100u << 20, '\0');
    // Each 4096-byte block starts with a byte taken from its block number, so a dropped, repeated
    // or shifted block makes the comparison fail. Zeros alone could not show that.
    for (std::size_t i = 0; i < body.size(); i += 4096) {
        body[i] = static_cast<char>(i / 4096);
    }
    ASSERT_TRUE(put_object(client, "big.bin", body, false));
    auto back = get_object(client, "big.bin", kAnyBody);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->size(), body.size());
    EXPECT_TRUE(*back == body);
}

// Many workers on one client share its connection pool.
TEST(S3Objects, OneClientServesManyThreads) {
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    // Eight workers each write and read back five keys of their own through the one shared client,
    // so all 40 must succeed.
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 5; ++i) {
                const std::string key = "k" + std::to_string(w) + "-" + std::to_string(i);
                if (put_object(client, key, key, false) &&
                    get_object(client, key, kAnyBody).value_or("") == key) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    EXPECT_EQ(good.load(), 40);
}

TEST(S3Objects, SocketsNumberedAboveAnFdSetStillCarryTransfers) {
    // A process with many open files gets socket numbers past FD_SETSIZE (1024).
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit of open files is raised to at least 1200, and the test is skipped if the hard
    // limit does not allow that.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) {
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    }
    const rlimit before = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> held;
    // Opens /dev/null until a descriptor numbered 1100 or higher is held, so the client's sockets
    // get numbers above 1024.
    while (held.empty() || held.back() < 1100) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    S3Client client = make_client(moto_endpoint(), create_test_bucket());
    const std::string body(2 << 20, 'x');
    const auto put = put_object(client, "high-fd", body, false);
    const auto got = get_object(client, "high-fd", kAnyBody);
    // The descriptors are closed and the old limit restored before any assertion, because a
    // failing ASSERT returns at once and would otherwise leave them open.
    for (int fd : held) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(put) << put.error().display();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->size(), body.size());
}

// Put, copy and delete read a condition's answers by one table: 412 (and a 409 conflict) is
// Refused, a missing object is Refused for a put or a copy and Done for a delete, and 501 is
// Unsupported at once, never sent again in the same call, and a failure with the store's text on
// a client that has seen conditions honoured.
TEST(S3Objects, ConditionalAnswersAreReadAlikeByPutCopyAndDelete) {
    enum class Op { Put, Copy, Delete };
    struct Case {
        const char* name;
        Op op;
        int injected; // 0: moto's own answer
        bool object_there;
        ConditionalAnswer expected;
    };
    // Each case names an operation, the answer injected through the proxy (0 leaves moto's own),
    // whether "k" exists beforehand, and the answer expected.
    const Case cases[] = {
        {"put, changed", Op::Put, 0, true, ConditionalAnswer::Refused},
        {"put, missing", Op::Put, 0, false, ConditionalAnswer::Refused},
        {"put, conflict", Op::Put, 409, true, ConditionalAnswer::Refused},
        {"put, 501", Op::Put, 501, true, ConditionalAnswer::Unsupported},
        {"copy, changed", Op::Copy, 0, true, ConditionalAnswer::Refused},
        {"copy, missing", Op::Copy, 0, false, ConditionalAnswer::Refused},
        {"copy, 501", Op::Copy, 501, true, ConditionalAnswer::Unsupported},
        {"delete, changed", Op::Delete, 0, true, ConditionalAnswer::Refused},
        {"delete, missing", Op::Delete, 0, false, ConditionalAnswer::Done},
        {"delete, 501", Op::Delete, 501, true, ConditionalAnswer::Unsupported},
    };
    // Each case runs on a plain client and on one after trust_conditions. The two differ only in
    // how a 501 is reported.
    for (bool trusted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trusted ? ", trusted" : ""));
            const std::string bucket = create_test_bucket();
            S3Client direct = make_client(moto_endpoint(), bucket);
            if (c.object_there) {
                ASSERT_TRUE(put_object(direct, "k", "now", false));
            }
            FaultProxy proxy;
            if (c.injected == 501) {
                // The 501 is injected for every request, while the 409 is injected once only.
                proxy.add(FaultRule::s3_error(501, "NotImplemented", "not implemented").forever());
            } else if (c.injected == 409) {
                proxy.add(FaultRule::s3_error(409, "ConditionalRequestConflict", "conflict"));
            }
            S3Client client = make_client(proxy.endpoint(), bucket, fast_timing());
            if (trusted) {
                client.trust_conditions();
            }
            // A stale ETag that matches no stored object, so every condition fails on the store.
            const Precondition stale = Precondition::matches("\"0123456789abcdef\"");
            std::expected<ConditionalAnswer, S3Error> answer;
            const Bytes body = "new";
            switch (c.op) {
            case Op::Put: {
                PutArgs args;
                args.key = "k";
                args.body = &body;
                args.condition = stale;
                auto r = put_object(client, args);
                // Each operation's result is reduced to its answer or its error, so the checks
                // below are shared by put, copy and delete.
                answer = r ? std::expected<ConditionalAnswer, S3Error>(r->answer)
                           : std::unexpected(r.error());
                break;
            }
            case Op::Copy: {
                auto r = copy_object(client, CopyArgs{"k", "copy", stale});
                answer = r ? std::expected<ConditionalAnswer, S3Error>(r->answer)
                           : std::unexpected(r.error());
                break;
            }
            case Op::Delete: {
                DeleteArgs args;
                args.key = "k";
                args.condition = stale;
                auto r = delete_object(client, args);
                answer = r ? std::expected<ConditionalAnswer, S3Error>(r->answer)
                           : std::unexpected(r.error());
                break;
            }
            }
            // On a trusted client, Unsupported turns into an error that keeps the store's HTTP 501
            // text.
            if (trusted && c.expected == ConditionalAnswer::Unsupported) {
                ASSERT_FALSE(answer.has_value());
                EXPECT_NE(answer.error().display().find("HTTP 501"), std::string::npos)
                    << answer.error().display();
            } else {
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(*answer, c.expected);
            }
            // A condition the store does not implement is asked once, never sent plainly.
            if (c.injected == 501) {
                // With a 501 the condition is sent only once and never repeated without it.
                EXPECT_EQ(proxy.request_count(), 1u);
            }
            // None of the conditional calls changes "k". It still holds "now" if it was there, and
            // is still absent otherwise, which the "gone" fallback stands for.
            EXPECT_EQ(get_object(direct, "k", kAnyBody).value_or("gone"),
                      c.object_there ? "now" : "gone");
        }
    }
}
