/*
 * Exercises the get_file_history command against a moto bucket. Raw history objects are planted at
 * a file's history key. The command is then called through a CommandHost over an AppState that
 * owns the reader's Connection. The checks cover which lines survive and how they are written
 * back, empty or absent histories, and the exact error texts for bad UTF-8, a denied endpoint and
 * ids that cannot form a key.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/layout.h"
#include "support/command_host.h"
#include "support/fault_proxy.h"
#include "workflow/history.h"
#include "workflow/lifecycle_support.h"

using namespace varnholt;
using util::Json;

namespace {

// Members are destroyed in reverse order, so the state, and the Connection it owns, goes before
// the user's temporary home.
struct Reader {
    std::unique_ptr<test::User> user;
    // Non-owning; it still points at the Connection after the unique_ptr has moved into the
    // state's slot.
    const session::Connection* conn = nullptr;
    session::AppState state;
};

Reader connected(const std::string& bucket, const std::string& endpoint = test::moto_endpoint()) {
    Reader r;
    r.user = test::make_user(bucket, "Ann", endpoint);
    r.conn = r.user->conn.get();
    // After the move r.user->conn is empty, so callers reach the Connection only through conn or
    // the state.
    session::with_write_access(r.state, [&](std::unique_ptr<session::Connection>& slot) {
        slot = std::move(r.user->conn);
    });
    return r;
}

// The reply the page gets from get_file_history.
session::CommandResult get_file_history(const session::AppState& state, const std::string& id) {
    // Goes through the same command path the page uses, so the reply is the JSON it would receive.
    return test::CommandHost<>(state).call("get_file_history", Json{{"fileId", id}});
}

void put_history(const session::Connection& c, const std::string& id, const std::string& body) {
    // Writes the body as is, bypassing any history writer, so a test can plant malformed lines.
    ASSERT_TRUE(store::put_object(c.client(), store::history_object_key(id), body, false));
}

} // namespace

// The second line's action and the third line, which lacks "by", are dropped, and so is the
// truncated line. The +02:00 stamp comes back as 10:00:00Z, the extra member is gone, and .5Z is
// written as .500Z.
TEST(History, LinesComeBackInFileOrderAndBadOnesAreSkipped) {
    Reader ann = connected(test::create_test_bucket());
    put_history(
        *ann.conn, "f1",
        "{\"file_id\":\"f1\",\"action\":\"locked\",\"by\":\"Ann\",\"at\":\"2030-01-01T10:00:00Z\","
        "\"lock_type\":\"timed\",\"expires_at\":\"2030-01-02T10:00:00Z\"}\r\n"
        "\n"
        "   \t\n"
        "{\"file_id\":\"f1\",\"action\":\"stolen\",\"by\":\"Zed\",\"at\":\"2030-01-01T11:00:00Z\"}"
        "\n"
        "{\"file_id\":\"f1\",\"action\":\"unlocked\",\"at\":\"2030-01-01T11:00:00Z\"}\n"
        "{\"file_id\":\"f1\",\"action\":\"unlocked\",\"by\":\"Ann\",\"at\":\"2030-01-01T12:00:00+"
        "02:00\""
        ",\"extra\":true}  \n"
        "{\"file_id\":\"f1\",\"action\":\"force_unl\n"
        "{\"file_id\":\"f1\",\"action\":\"force_unlocked\",\"by\":\"Bea\",\"at\":"
        "\"2030-01-01T13:00:00.5Z\",\"reason\":\"away\"}");

    auto reply = get_file_history(ann.state, "f1");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->dump(),
              "[{\"file_id\":\"f1\",\"action\":\"locked\",\"by\":\"Ann\",\"at\":"
              "\"2030-01-01T10:00:00Z\",\"lock_type\":\"timed\",\"expires_at\":"
              "\"2030-01-02T10:00:00Z\"},"
              "{\"file_id\":\"f1\",\"action\":\"unlocked\",\"by\":\"Ann\",\"at\":"
              "\"2030-01-01T10:00:00Z\"},"
              "{\"file_id\":\"f1\",\"action\":\"force_unlocked\",\"by\":\"Bea\",\"at\":"
              "\"2030-01-01T13:00:00.500Z\",\"reason\":\"away\"}]");
}

TEST(History, NoHistoryIsAnEmptyList) {
    Reader ann = connected(test::create_test_bucket());
    put_history(*ann.conn, "empty", "");
    put_history(*ann.conn, "blank", "\n \r\n\n");
    // A missing object, an empty one and one holding only whitespace lines all give an empty
    // array.
    for (const char* id : {"never-locked", "empty", "blank"}) {
        auto reply = get_file_history(ann.state, id);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(*reply, Json::array()) << id;
    }
}

TEST(History, ErrorTexts) {
    const std::string bucket = test::create_test_bucket();
    Reader ann = connected(bucket);
    // One stray byte fails the whole history, however good the other lines are.
    put_history(*ann.conn, "f1",
                "{\"file_id\":\"f1\",\"action\":\"locked\",\"by\":\"Ann\",\"at\":"
                "\"2030-01-01T10:00:00Z\"}\n\xff\n");
    EXPECT_EQ(get_file_history(ann.state, "f1").error(),
              "invalid utf-8 sequence of 1 bytes from index 74");
    // The body ends inside a two-byte UTF-8 sequence, so parsing reports an incomplete sequence
    // rather than an invalid one.
    put_history(*ann.conn, "f2", "{\"by\":\"\xc3");
    EXPECT_EQ(get_file_history(ann.state, "f2").error(),
              "incomplete utf-8 byte sequence from index 7");

    test::FaultProxy proxy;
    // The rule applies forever, so every request through this proxy is answered 403, including any
    // retries.
    proxy.add(test::FaultRule::s3_error(403, "AccessDenied", "Access Denied").forever());
    // Same bucket, but reached through the proxy, so only this Reader sees the denial.
    Reader denied = connected(bucket, proxy.endpoint());
    EXPECT_EQ(get_file_history(denied.state, "f1").error(),
              "S3 error: S3 operation failed: HTTP 403 — Access denied. Check that your access key "
              "and secret key are correct.");

    // An id that cannot name a key is refused before any request, as every id command does.
    const std::size_t before = proxy.requests().size();
    for (const char* id : {"../sentinel", "a/b", "", ".."}) {
        EXPECT_EQ(get_file_history(denied.state, id).error(), std::string("File not found: ") + id);
    }
    // The request count is unchanged, which shows that every refused id was turned away without
    // touching the proxy.
    EXPECT_EQ(proxy.requests().size(), before);
}
