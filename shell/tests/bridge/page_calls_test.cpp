#include "bridge/page_calls.h"

#include <gtest/gtest.h>

namespace varnholt::shell::bridge {
namespace {

struct RecordingRouter : commands::Router {
    std::vector<std::string> calls;
    void dispatch(std::string_view name, std::string_view args_json,
                  commands::ReplyFn reply) override {
        calls.push_back(std::string(name) + " " + std::string(args_json));
        reply(util::Json("routed"));
    }
};

TEST(PageCalls, ServiceKeysAreCheckedOwnCommandsAreRouted) {
    RecordingRouter router;
    ServiceRegistry services;
    services.add("plugin:dialog|open",
                 [](const util::Json& args, commands::ReplyFn reply) { reply(args["x"]); });
    const util::Json args = {{"x", 1}};
    struct Case {
        std::string key;
        PageCaller caller;
        std::string envelope;
    } cases[] = {
        {"list_files", {"main", app::PageOrigin::Local}, R"({"ok":"routed"})"},
        {"plugin:dialog|open", {"main", app::PageOrigin::Local}, R"({"ok":1})"},
        {"plugin:window|set_title",
         {"main", app::PageOrigin::Local},
         R"({"err":"Command plugin:window|set_title not allowed by ACL"})"},
        {"plugin:fs|remove",
         {"main", app::PageOrigin::Local},
         R"({"err":"Command plugin:fs|remove not allowed by ACL"})"},
        {"plugin:dialog|open",
         {"other", app::PageOrigin::Local},
         R"({"err":"Command plugin:dialog|open not allowed by ACL"})"},
        {"plugin:dialog|open",
         {"main", app::PageOrigin::Remote},
         R"({"err":"Command plugin:dialog|open not allowed by ACL"})"},
        // granted, but no updater is registered in this registry
        {"plugin:updater|check",
         {"main", app::PageOrigin::Local},
         R"({"err":"plugin updater not found"})"},
        {"plugin:dialog|save",
         {"main", app::PageOrigin::Local},
         R"({"err":"Command plugin:dialog|save not found"})"},
    };
    for (const auto& c : cases) {
        std::string got;
        route_page_call(c.key, args, c.caller, app::page_capability(), services, router,
                        [&](session::CommandResult r) { got = reply_envelope(r); });
        EXPECT_EQ(got, c.envelope) << c.key;
    }
    EXPECT_EQ(router.calls, std::vector<std::string>{R"(list_files {"x":1})"});
}

// Only calls carrying the shell's token get through: those of the wrapper that the main frame's
// script put in place. A nested frame's own entry point sends the bare message.
TEST(PageCalls, OnlyCallsWithTheMainFramesTokenAreAccepted) {
    const util::Json inner = {{"cmd", "list_files"}, {"args", util::Json::object()}};
    auto accepted = main_frame_message({{"token", "t0k"}, {"message", inner}}, "t0k");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, inner);
    for (const util::Json& refused :
         {inner, util::Json{{"token", "other"}, {"message", inner}},
          util::Json{{"token", 1}, {"message", inner}}, util::Json{{"token", "t0k"}},
          util::Json("t0k"), util::Json{{"message", inner}}}) {
        auto r = main_frame_message(refused, "t0k");
        ASSERT_FALSE(r) << refused.dump();
        EXPECT_EQ(r.error(), "Calls are accepted only from the application's main frame");
    }
    // The token is a string literal of the script, never script text.
    const std::string script = main_frame_bridge_script("a\"b");
    EXPECT_NE(script.find("const token = \"a\\\"b\";"), std::string::npos) << script;
    EXPECT_NE(script.find("handlers.varnholt"), std::string::npos);
}

// Every message ends either in a command to route or in the text of a refusing reply: another
// origin, a message without the token and one that is not {cmd, args} are each refused.
TEST(PageCalls, MessagesFromOtherOriginsAndMalformedOnesAreRefusedWithAText) {
    const char* own = "varnholt://localhost/index.html";
    const std::string foreign = "Calls are accepted only from the application's own pages";
    const std::string invalid = "invalid call: expected {cmd, args}";
    const std::string not_main = "Calls are accepted only from the application's main frame";
    const auto wrapped = [](const std::string& message) {
        return R"({"token":"t0k","message":)" + message + "}";
    };
    struct Case {
        const char* page;
        std::string json;
        std::string refusal; // empty: accepted
    } cases[] = {
        {own, wrapped(R"({"cmd":"list_files","args":{"a":1}})"), ""},
        {own, wrapped(R"({"cmd":"list_files"})"), ""},
        {own, wrapped(R"({"cmd":"list_files","args":null})"), ""},
        {nullptr, wrapped(R"({"cmd":"list_files"})"), foreign},
        {"https://example.com/", wrapped(R"({"cmd":"list_files"})"), foreign},
        {"varnholt://localhost.example.com/", wrapped(R"({"cmd":"list_files"})"), foreign},
        {"varnholt://localhostx", wrapped(R"({"cmd":"list_files"})"), foreign},
        {"about:blank", "{not json", foreign},
        {own, "{not json", invalid},
        {own, "", invalid},
        {own, R"({"cmd":"list_files"})", not_main},
        {own, wrapped(R"("list_files")"), invalid},
        {own, wrapped(R"({"cmd":5})"), invalid},
        {own, wrapped(R"({"cmd":""})"), invalid},
        {own, wrapped(R"({"args":{}})"), invalid},
        {own, wrapped(R"({"cmd":"list_files","args":[1]})"), invalid},
        {own, wrapped(R"({"cmd":"list_files","args":"x"})"), invalid},
    };
    for (const auto& c : cases) {
        auto m = read_page_message(c.page, c.json, "t0k");
        if (c.refusal.empty()) {
            ASSERT_TRUE(m) << c.json << ": " << m.error();
            EXPECT_EQ(m->cmd, "list_files");
            EXPECT_TRUE(m->args.is_object()) << c.json;
        } else {
            ASSERT_FALSE(m) << (c.page ? c.page : "(none)") << " " << c.json;
            EXPECT_EQ(m.error(), c.refusal) << c.json;
        }
    }
    EXPECT_EQ(read_page_message(own, wrapped(R"({"cmd":"x","args":{"a":1}})"), "t0k")->args,
              (util::Json{{"a", 1}}));
}

} // namespace
} // namespace varnholt::shell::bridge
