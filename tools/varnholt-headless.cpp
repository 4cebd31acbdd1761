// Headless command host for end-to-end tests and benchmarks: one JSON request per line on standard
// input, {"id":N,"cmd":"<name>","args":{...}}, dispatched through the application's router; one
// JSON line per reply, {"id":N,"ok":<value>} or {"id":N,"err":"<text>"}, and one per event,
// {"event":"<name>","payload":<value>}, on standard output. Requests run concurrently, so replies
// may come in any order. At the end of input it waits for every pending reply, then exits 0.
// Diagnostics go to standard error only.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/app_services.h"
#include "commands/command_router.h"
#include "commands/commands.h"
#include "platform/keychain_secret.h"
#include "platform/tray_menu.h"
#include "session/keychain.h"
#include "session/state.h"
#include "util/c_callback.h"
#include "util/diag.h"
#include "util/json.h"

namespace {

using varnholt::util::Json;
namespace session = varnholt::session;
namespace commands = varnholt::commands;
namespace platform = varnholt::platform;
namespace util = varnholt::util;

// Standard output, one whole line per write, from any thread.
class LineWriter {
  public:
    void write(const Json& line) {
        std::string text;
        try {
            text = util::json_compact(line);
        } catch (const std::exception& e) {
            util::diagf("cannot write a line: {}", e.what());
            return;
        }
        text += '\n';
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex m_mutex;
};

class LineEvents final : public session::EventSink {
  public:
    explicit LineEvents(LineWriter& out) : m_out(out) {}
    void emit(const std::string& event_name, const std::string& json_payload) override {
        Json line = Json::object();
        line["event"] = event_name;
        auto payload = util::parse_json_strict(json_payload);
        if (payload) {
            line["payload"] = std::move(*payload);
        } else {
            util::diagf("event {} carries a payload that is not JSON: {}", event_name,
                        payload.error());
            line["payload"] = json_payload;
        }
        m_out.write(line);
    }

  private:
    LineWriter& m_out;
};

// The host's "GUI thread": the thread of main, running posted work in order. Requests are posted
// here too, so inline commands run on it just as they run on the shell's main thread.
class MainLoop final {
  public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        // Notified under the lock: once the last reply is counted, main may return at once.
        m_wake.notify_one();
    }

    // Runs posted work until done() holds; done is checked after each piece of work.
    void run(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
};

// There is no tray here: the menu is only remembered.
class RememberedTray final : public platform::TrayMenuHook {
  public:
    std::expected<void, std::string>
    update_tray_menu(const std::vector<platform::TrayItem>& items) override {
        std::lock_guard lock(m_mutex);
        m_items = items;
        return {};
    }

  private:
    std::mutex m_mutex;
    std::vector<platform::TrayItem> m_items;
};

// No file manager either: a reveal is told on standard error.
class ToldReveal final : public session::RevealLauncher {
  public:
    std::expected<void, std::string> reveal(const std::string& path) override {
        util::diagf("reveal {}", path);
        return {};
    }
};

Json reply_line(const Json& id, session::CommandResult result) {
    Json line = Json::object();
    line["id"] = id;
    if (result)
        line["ok"] = std::move(*result);
    else
        line["err"] = std::move(result.error());
    return line;
}

int usage() {
    std::fputs("usage: varnholt-headless [--keychain=memory|secret-service]\n", stderr);
    return 2;
}

int run_headless(int argc, char** argv) {
    bool secret_service = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--keychain=secret-service")
            secret_service = true;
        else if (arg == "--keychain=memory")
            secret_service = false;
        else
            return usage();
    }

    std::unique_ptr<session::Keychain> keychain =
        secret_service ? platform::make_secret_service_keychain() : session::make_memory_keychain();
    LineWriter out;
    LineEvents events(out);
    MainLoop main_loop;
    RememberedTray tray;
    ToldReveal reveal;
    session::AppState state;
    commands::AppServices services{state, *keychain, events, reveal};
    commands::CommandRouter router;
    commands::register_commands(router, services);
    platform::add_update_tray_menu(router, tray);

    // Touched only on the main loop's thread.
    std::size_t pending = 0;
    bool input_ended = false;

    auto handle = [&](const std::string& text) {
        auto request = util::parse_json_strict(text);
        if (!request || !request->is_object()) {
            out.write(reply_line(nullptr, std::unexpected("invalid request: " +
                                                          (request ? std::string("not an object")
                                                                   : request.error()))));
            return;
        }
        const Json* id_member = util::json_optional_member(*request, "id");
        Json id = id_member ? *id_member : Json(nullptr);
        auto cmd_member = util::json_member(*request, "cmd");
        auto cmd =
            cmd_member
                ? util::json_string(**cmd_member)
                : std::expected<std::string, std::string>(std::unexpected(cmd_member.error()));
        if (!cmd) {
            out.write(reply_line(id, std::unexpected("invalid request: " + cmd.error())));
            return;
        }
        const Json* args = util::json_optional_member(*request, "args");
        std::string args_text = args ? util::json_compact(*args) : "{}";
        ++pending;
        router.dispatch(*cmd, args_text,
                        [&out, &main_loop, &pending, id](session::CommandResult r) {
                            out.write(reply_line(id, std::move(r)));
                            main_loop.post([&pending] { --pending; });
                        });
    };

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            main_loop.post([&handle, line] { handle(line); });
        }
        main_loop.post([&input_ended] { input_ended = true; });
    });
    main_loop.run([&] { return input_ended && pending == 0; });
    reader.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run_headless(argc, argv);
    } catch (...) {
        util::report_exception("varnholt-headless");
        return 1;
    }
}
