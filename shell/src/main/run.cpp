#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "assets/assets.h"
#include "bridge/bridge.h"
#include "bridge/services.h"
#include "bridge/updater_service.h"
#include "commands/app_services.h"
#include "commands/command_router.h"
#include "commands/commands.h"
#include "crash/upload.h"
#include "app/fatal.h"
#include "gtk/drop.h"
#include "gtk/icon.h"
#include "gtk/render_policy.h"
#include "gtk/tray.h"
#include "gtk/window.h"
#include "platform/keychain_secret.h"
#include "platform/reveal_launcher.h"
#include "platform/tray_menu.h"
#include "app/process.h"
#include "main/run.h"
#include "session/consent.h"
#include "session/keychain.h"
#include "session/state.h"
#include "updater/updater.h"
#include "util/c_callback.h"
#include "util/diag.h"
#include "util/json.h"
#include "util/paths.h"

namespace varnholt::shell::main {
namespace {

[[noreturn]] void quit_program() {
    std::fflush(nullptr);
    // Nothing is released on the way out: checked-out files stay locked in the bucket.
    std::_Exit(0);
}

// Events reach the page once the bridge exists; earlier ones have no page to go to.
class PageEvents final : public session::EventSink {
  public:
    void attach(bridge::Bridge* bridge) {
        m_events = std::make_unique<bridge::BridgeEvents>(*bridge);
    }
    void emit(const std::string& event_name, const std::string& json_payload) override {
        if (m_events) {
            m_events->emit(event_name, json_payload);
        }
    }

  private:
    std::unique_ptr<bridge::BridgeEvents> m_events;
};

// Window main as the tray sees it, before and after the window exists.
class WindowSlot final : public gtk::WindowControl {
  public:
    gtk::MainWindow* window = nullptr;
    bool exists() const override { return window != nullptr; }
    std::optional<bool> is_visible() const override {
        return window ? window->is_visible() : std::nullopt;
    }
    void show() override {
        if (window)
            window->show();
    }
    void hide() override {
        if (window)
            window->hide();
    }
    void unminimize() override {
        if (window)
            window->unminimize();
    }
    void focus() override {
        if (window)
            window->focus();
    }
};

util::Json menu_json(const gtk::TrayMenu& menu) {
    util::Json out = util::Json::array();
    for (const auto& item : menu) {
        util::Json j = util::Json::object();
        if (item.separator) {
            j["separator"] = true;
        } else {
            j["id"] = item.id;
            j["label"] = item.label;
            j["enabled"] = item.enabled;
            j["accelerator"] = item.accelerator ? util::Json(*item.accelerator) : util::Json();
        }
        out.push_back(std::move(j));
    }
    return out;
}

struct Automation {
    WebKitWebView* view = nullptr;
};

// The value of "--{name}=value" among the arguments, the last one given.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view name) {
    std::optional<std::string> value;
    const std::string prefix = "--" + std::string(name) + "=";
    for (const auto& a : args) {
        if (a.starts_with(prefix)) {
            value = a.substr(prefix.size());
        }
    }
    return value;
}

// What the automation mode hands the page, as the frozen global window.__varnholt_automation,
// defined before any script of the page runs. The JSON goes in
// as a string literal that the page parses, never as script text of its own.
void inject_automation_settings(WebKitWebView* view, const util::Json& settings) {
    const std::string source = "window.__varnholt_automation = Object.freeze(JSON.parse(" +
                               util::Json(util::json_compact(settings)).dump() + "));";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

// WebKit aligns the timers of a hidden page to whole seconds and so stretches them: a window
// hidden in the tray ran its one-second timers every two seconds. The page's refresh and
// lock-expiry checks must keep their pace while nobody looks, so hidden pages keep their timers.
void keep_timers_when_hidden(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) ==
            "HiddenPageDOMTimerThrottling") {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

// "--automation-intervals=refresh:3000,stale_lock_sweep:1000" as the page's shortened intervals
// by name; the page takes only values below its own. A malformed list is fatal: a test run must
// not go on with the real intervals.
util::Json automation_intervals(std::string_view spec) {
    util::Json intervals = util::Json::object();
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const std::string_view entry = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        const auto colon = entry.find(':');
        const std::string_view name = entry.substr(0, colon);
        const std::string_view ms = colon == std::string_view::npos ? "" : entry.substr(colon + 1);
        const bool name_ok =
            !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == name.npos;
        const bool ms_ok =
            !ms.empty() && ms.size() < 10 && ms.find_first_not_of("0123456789") == ms.npos;
        if (!name_ok || !ms_ok) {
            app::fatal_exit("--automation-intervals takes name:milliseconds pairs separated by commas");
        }
        intervals[std::string(name)] = std::stoll(std::string(ms));
    }
    return intervals;
}

} // namespace

void run(int argc, char** argv) {
    // Before anything can replace it: the restart after an update runs this path.
    const std::filesystem::path executable = app::running_executable();
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        automation = automation || std::string_view(argv[i]) == "--automation";
    }

    // 1. Crash reporting, only with consent; whether it started is not looked at.
    crash::start_crash_reporting_with_consent(session::read_telemetry_consent(),
                                              crash::default_crash_report_options());

    // 2. The shell's services, in the order the capability names them.
    static PageEvents events;
    static app::SaveDialogGrants save_grants;
    static bridge::DialogAnswers dialog_answers;
    static WindowSlot window_slot;
    static bridge::UpdaterService updater(events);
    static bridge::ServiceHost host{
        [] { return window_slot.window ? window_slot.window->gtk() : nullptr; },
        &save_grants,
        &updater,
        executable,
        args,
        automation ? &dialog_answers : nullptr};
    static bridge::ServiceRegistry services;
    bridge::register_shell_services(services, host);

    // 3. The application state, not connected.
    static session::AppState state;

    // 4. The tray (its set-up step runs once the event loop is ready), the window handler (the
    //    window's close only hides it) and the command router.
    static gtk::Tray tray(
        gtk::TrayActions{&window_slot,
                         [](const std::string& e, const std::string& p) { events.emit(e, p); },
                         [] { quit_program(); }},
        util::app_data_dir().value_or(std::filesystem::temp_directory_path()) / "icons");
    static platform::DesktopRevealLauncher reveal;
    static std::unique_ptr<session::Keychain> keychain = platform::make_secret_service_keychain();
    static commands::AppServices app_services{state, *keychain, events, reveal};
    static commands::CommandRouter router;
    commands::register_commands(router, app_services);
    platform::add_update_tray_menu(router, tray);

    // 5. The application context, on a thread of its own with an 8 MiB stack.
    static app::ApplicationContext context =
        app::build_on_context_thread([] { return app::build_application_context(assets::embedded_assets()); });
    static app::Capability capability = context.capability;
    services.add("plugin:app|version", [](const util::Json&, commands::ReplyFn reply) {
        reply(util::Json(context.package.version_text));
    });
    updater::UpdaterSettings update_settings =
        updater::updater_settings_from_json(context.updater_settings);
    // Test runs may name their own release source; any other run takes only the one it was built
    // with. Whoever starts a run in automation mode drives its page completely anyway, so this
    // gives them nothing more.
    if (automation) {
        if (auto endpoint = flag_value(args, "update-endpoint")) {
            update_settings.endpoints = {*endpoint};
        }
        if (auto pubkey = flag_value(args, "update-pubkey")) {
            update_settings.pubkey = *pubkey;
        }
    }
    updater.configure(std::make_unique<updater::Updater>(std::move(update_settings),
                                                         context.package.version, executable));
    static Automation automation_state;
    if (automation) {
        // Test hooks: read the tray menu and click its items without a desktop tray; answer the
        // native dialogs in the user's place and read what they were asked.
        capability.grants.push_back("plugin:automation|tray_menu");
        capability.grants.push_back("plugin:automation|tray_click");
        capability.grants.push_back("plugin:automation|answer_dialogs");
        capability.grants.push_back("plugin:automation|answered_dialogs");
        services.add("plugin:automation|tray_menu", [](const util::Json&, commands::ReplyFn reply) {
            reply(menu_json(tray.current_menu()));
        });
        services.add("plugin:automation|tray_click",
                     [](const util::Json& a, commands::ReplyFn reply) {
                         auto id = a.find("id");
                         if (id == a.end() || !id->is_string()) {
                             reply(std::unexpected(std::string("tray_click needs an id")));
                             return;
                         }
                         tray.activate(id->get<std::string>());
                         reply(util::Json(nullptr));
                     });
        // {"answers": [{"kind": "open", "reply": "/some/dir"}, …]}, queued per kind in order.
        services.add(
            "plugin:automation|answer_dialogs", [](const util::Json& a, commands::ReplyFn reply) {
                auto answers = a.find("answers");
                if (answers == a.end() || !answers->is_array()) {
                    reply(std::unexpected(std::string("answer_dialogs needs a list of answers")));
                    return;
                }
                for (const auto& answer : *answers) {
                    auto kind = answer.find("kind");
                    if (!answer.is_object() || kind == answer.end() || !kind->is_string() ||
                        !answer.contains("reply")) {
                        reply(std::unexpected(std::string("an answer needs a kind and a reply")));
                        return;
                    }
                }
                for (const auto& answer : *answers) {
                    dialog_answers.push(answer["kind"].get<std::string>(), answer["reply"]);
                }
                reply(util::Json(nullptr));
            });
        services.add(
            "plugin:automation|answered_dialogs",
            [](const util::Json&, commands::ReplyFn reply) { reply(dialog_answers.answered()); });
        // {"paths": ["/abs/path", …], "drop": true}: files dragged from outside onto the window
        // and dropped (or taken away again with "drop": false), replied to once the drag ended.
        capability.grants.push_back("plugin:automation|drag_files");
        services.add("plugin:automation|drag_files", [](const util::Json& a,
                                                        commands::ReplyFn reply) {
            auto paths = a.find("paths");
            auto drop = a.find("drop");
            std::vector<std::string> list;
            bool valid =
                paths != a.end() && paths->is_array() && (drop == a.end() || drop->is_boolean());
            for (const auto& p : valid ? *paths : util::Json::array()) {
                valid = valid && p.is_string();
                if (valid) {
                    list.push_back(p.get<std::string>());
                }
            }
            if (!valid) {
                reply(std::unexpected(std::string("drag_files needs a list of paths")));
                return;
            }
            const bool dropped = drop == a.end() || drop->get<bool>();
            // The page's calls arrive on the main thread, where GTK's drag machinery runs.
            gtk::synthesize_drag(
                automation_state.view, list, dropped,
                [reply](std::expected<void, std::string> ended) {
                    reply(ended ? session::CommandResult(util::Json(nullptr))
                                : session::CommandResult(std::unexpected(ended.error())));
                });
        });
    }

    // 6. The shell.
    if (!gtk::init_gtk_as(context.package, &argc, &argv)) {
        app::fatal_exit("cannot open the display");
    }
    const app::WindowConfig* main_config = app::find_window(context, "main");
    if (main_config == nullptr) {
        app::fatal_exit("the application context has no window main");
    }
    const auto data_dir = util::app_data_dir();
    const auto config_dir = util::app_config_dir();
    WebKitWebsiteDataManager* data_manager =
        data_dir ? webkit_website_data_manager_new(
                       "base-data-directory", (*data_dir / "webview").c_str(),
                       "base-cache-directory", (*data_dir / "webview-cache").c_str(), nullptr)
                 : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One page from built-in assets: no memory cache or back-forward cache is worth its memory.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    static bridge::Bridge bridge(context, capability, router, services);
    bridge.install_scheme(web_context);
    events.attach(&bridge);

    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                       web_context, "is-controlled-by-automation",
                                                       automation ? TRUE : FALSE, nullptr));
    if (!gtk::gpu_render_node_available()) {
        // Drawn in the web process without the compositor: an idle page then costs nothing.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    keep_timers_when_hidden(view);
    automation_state.view = view;
    if (automation) {
        // Test runs may name their own breach range server: the policy admits it in place of the
        // built-in one, and the page finds it in the settings handed to it.
        util::Json settings = util::Json::object();
        if (auto origin = flag_value(args, "breach-range-service")) {
            // It becomes a source of the policy: an origin and nothing else.
            const bool plain = origin->find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789.:/[]-") == std::string::npos;
            if (!plain || !(origin->starts_with("http://") || origin->starts_with("https://"))) {
                app::fatal_exit("--breach-range-service must be an http(s) origin");
            }
            bridge.use_breach_range_service(*origin);
            settings["breach_range_service"] = *origin;
        }
        if (auto spec = flag_value(args, "automation-intervals")) {
            settings["intervals"] = automation_intervals(*spec);
        }
        inject_automation_settings(view, settings);
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(
            web_context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) noexcept {
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "varnholt");
                const updater::SemVer& v = context.package.version;
                webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer) noexcept {
                                     return automation_state.view;
                                 }),
                                 nullptr);
            }),
            nullptr);
        // The driver closes the page when its session ends: the program ends with it.
        g_signal_connect(view, "close",
                         G_CALLBACK(+[](WebKitWebView*, gpointer) noexcept { quit_program(); }),
                         nullptr);
    }
    bridge.attach(view, main_config->label);
    gtk::attach_drop_reports(view, events);

    static gtk::MainWindow window(
        *main_config, context.package.identifier, context.default_icon, GTK_WIDGET(view),
        config_dir ? *config_dir / ".window-state.json" : std::filesystem::path());
    window.set_quit([] { quit_program(); });
    window_slot.window = &window;
    webkit_web_view_load_uri(view, bridge.start_url().c_str());

    // 7. The set-up step, once the event loop runs; its failure ends the program.
    g_idle_add(
        [](gpointer) noexcept -> gboolean {
            std::exception_ptr failed;
            util::c_callback("set-up step", &failed, [] {
                if (auto built = tray.build(context.package.identifier, &context.default_icon);
                    !built) {
                    app::fatal_exit(built.error());
                }
            });
            if (failed) {
                app::fatal_exit("the set-up step failed");
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);

    // 8. The event loop owns the main thread from here on.
    gtk_main();
    quit_program();
}

} // namespace varnholt::shell::main
