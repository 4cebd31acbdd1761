/*
 * Tests how AppState guards its connection slot. with_connection runs a function on the current
 * Connection, or returns the not-connected error without running it. with_write_access replaces
 * the slot, and disconnect empties it. Requests wait on the state's lock, so a disconnect waits
 * for a command already inside, and a request queued behind the disconnect finds no connection. A
 * Connection takes over the caller's key and zeroes its own copy when destroyed, and cancel_upload
 * sets the flag of the latest batch only.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "session/state.h"
#include "session/state_commands.h"

using namespace varnholt;
using session::AppState;
using session::Connection;

namespace {

store::S3Client offline_client() {
    // Never contacted by these tests.
    return store::build_s3_client("http://127.0.0.1:1", "bucket", "ak", "sk", "us-east-1");
}

// The key is one repeated byte, so tests can check its first and last bytes or its bytes after
// destruction.
std::unique_ptr<Connection> make_connection(std::uint8_t key_byte = 0x5A) {
    store::WorkspaceKey key{};
    key.fill(key_byte);
    return session::new_connection(offline_client(), std::move(key), "Ann", "/tmp/ws", 24, false);
}

// Moves the connection into the state's slot under write access, replacing whatever was there.
void install(const AppState& state, std::unique_ptr<Connection> c) {
    session::with_write_access(state,
                               [&](std::unique_ptr<Connection>& slot) { slot = std::move(c); });
}

// Runs fn on a new thread and returns once one more request waits for the connection lock.
std::future<void> start_and_wait_until_queued(const AppState& state, std::function<void()> fn) {
    // Reads the waiter count first, then yields until it grows. The caller thus knows fn is queued
    // on the lock before it starts the next thread, which fixes the order in which requests reach
    // the lock.
    const std::size_t before = state.lock().waiting();
    auto done = std::async(std::launch::async, std::move(fn));
    while (state.lock().waiting() == before) {
        std::this_thread::yield();
    }
    return done;
}

using Reply = std::expected<util::Json, std::string>;

} // namespace

TEST(StateConnection, CommandsWithoutConnectionAreRefused) {
    AppState state;
    bool ran = false;
    // A function returning a string error gets the message text, one returning AppError gets an
    // error whose display is kNotConnectedText, and neither function runs.
    auto text =
        session::with_connection(state, [&](const Connection&) -> std::expected<int, std::string> {
            ran = true;
            return 1;
        });
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "Not connected — please connect to your workspace first");
    auto app_error = session::with_connection(
        state, [&](const Connection&) -> std::expected<void, store::AppError> {
            ran = true;
            return {};
        });
    ASSERT_FALSE(app_error.has_value());
    EXPECT_EQ(app_error.error().display(), session::kNotConnectedText);
    EXPECT_FALSE(ran);
    EXPECT_EQ(session::to_reply(session::cancel_upload(state)),
              Reply(std::unexpected(session::kNotConnectedText)));

    // disconnect twice, connected or not: null each time
    install(state, make_connection());
    EXPECT_EQ(session::to_reply(session::disconnect(state)), Reply(nullptr));
    EXPECT_EQ(session::to_reply(session::disconnect(state)), Reply(nullptr));
    // After disconnect the slot is empty again, so with_connection refuses.
    EXPECT_FALSE(session::with_connection(state, [](const Connection&) -> Reply { return 1; }));
}

TEST(StateConnection, DisconnectWaitsForCommandsInFlightAndHoldsBackLaterOnes) {
    AppState state;
    install(state, make_connection(0x5A));

    std::promise<void> release_reader;
    std::promise<void> reader_inside;
    std::atomic<bool> reader_saw_key{false};
    // The reader holds the connection until release_reader is set, keeping the disconnect behind
    // it waiting.
    auto reader = std::async(std::launch::async, [&] {
        return session::with_connection(state, [&](const Connection& c) -> Reply {
            reader_inside.set_value();
            release_reader.get_future().wait();
            // disconnect has been waiting all this time: the Connection is still whole
            reader_saw_key = c.key()[0] == 0x5A && c.key()[31] == 0x5A;
            return c.display_name();
        });
    });
    reader_inside.get_future().wait();

    std::atomic<bool> disconnected{false};
    auto disconnecting = start_and_wait_until_queued(state, [&] {
        EXPECT_EQ(session::to_reply(session::disconnect(state)), Reply(nullptr));
        disconnected = true;
    });
    // Arrives after the waiting disconnect, so it must see what disconnect leaves behind.
    std::promise<Reply> late_reply;
    auto late = start_and_wait_until_queued(state, [&] {
        late_reply.set_value(session::with_connection(
            state, [](const Connection& c) -> Reply { return c.display_name(); }));
    });
    // The reader is still inside, so the queued disconnect cannot have finished.
    EXPECT_FALSE(disconnected);

    release_reader.set_value();
    EXPECT_EQ(reader.get(), Reply("Ann"));
    EXPECT_TRUE(reader_saw_key);
    disconnecting.get();
    late.get();
    // The late request ran after the disconnect had emptied the slot.
    EXPECT_EQ(late_reply.get_future().get(), Reply(std::unexpected(session::kNotConnectedText)));
}

TEST(StateConnection, KeyIsTakenOverAndWipedWhenTheConnectionGoes) {
    store::WorkspaceKey key{};
    key.fill(0xA5);
    // Placement new into a raw buffer lets the test inspect the bytes where the key lived after
    // the destructor runs.
    alignas(Connection) unsigned char storage[sizeof(Connection)];
    auto* c =
        new (storage) Connection(offline_client(), std::move(key), "Ann", "/tmp/ws", 24, true);
    EXPECT_EQ(key, store::WorkspaceKey{}); // the caller's array is wiped at once
    EXPECT_EQ(c->key()[0], 0xA5);
    const auto offset = reinterpret_cast<const unsigned char*>(c->key().data()) - storage;
    c->~Connection();
    // Every one of the kKeyBytes bytes at the key's offset must be zero once the Connection is
    // destroyed.
    for (std::size_t i = 0; i < store::kKeyBytes; ++i) {
        EXPECT_EQ(storage[offset + i], 0) << i;
    }
}

TEST(StateConnection, CancelUploadSetsTheLatestBatchFlag) {
    AppState state;
    install(state, make_connection());
    EXPECT_EQ(session::to_reply(session::cancel_upload(state)),
              Reply(nullptr)); // no batch yet: no effect

    // The flag from new_upload_cancel_flag is shared: cancel_upload sets it through the
    // connection, and this copy sees the change.
    session::UploadCancelFlag first =
        session::with_connection(state, [](const Connection& c) {
            return std::expected<session::UploadCancelFlag, std::string>(
                c.new_upload_cancel_flag());
        }).value();
    EXPECT_FALSE(first->load());
    EXPECT_EQ(session::to_reply(session::cancel_upload(state)), Reply(nullptr));
    EXPECT_TRUE(first->load());

    session::UploadCancelFlag second =
        session::with_connection(state, [](const Connection& c) {
            return std::expected<session::UploadCancelFlag, std::string>(
                c.new_upload_cancel_flag());
        }).value();
    EXPECT_FALSE(second->load()); // a new batch starts with a fresh flag
    EXPECT_EQ(session::to_reply(session::cancel_upload(state)), Reply(nullptr));
    EXPECT_TRUE(second->load());
}
