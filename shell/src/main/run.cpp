#include "main/run.h"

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
#include "app/fatal.h"
#include "app/process.h"
#include "assets/assets.h"
#include "automation/options.h"
#include "automation/services.h"
#include "automation/webdriver.h"
#include "bridge/bridge.h"
#include "bridge/services.h"
#include "bridge/updater_service.h"
#include "commands/app_services.h"
#include "commands/command_router.h"
#include "commands/commands.h"
#include "crash/upload.h"
#include "gtk/drop.h"
#include "gtk/icon.h"
#include "gtk/render_policy.h"
#include "gtk/tray.h"
#include "gtk/window.h"
#include "platform/keychain_secret.h"
#include "platform/reveal_launcher.h"
#include "platform/tray_menu.h"
#include "session/consent.h"
#include "session/keychain.h"
#include "session/state.h"
#include "updater/updater.h"
#include "util/c_callback.h"
#include "util/json.h"
#include "util/paths.h"

namespace varnholt::shell::main {
namespace {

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

// Everything start-up makes, declared in the order it is made. It lives until the process ends:
// the GTK handlers, the services and the command tasks all reach into it.
struct Program {
    Program(std::filesystem::path exe, std::vector<std::string> argv, automation::Options opts)
        : executable(std::move(exe)), args(std::move(argv)), options(std::move(opts)) {}

    // Recorded before anything can replace the executable: the restart after an update runs it.
    const std::filesystem::path executable;
    const std::vector<std::string> args;
    const automation::Options options;

    // The shell's services.
    PageEvents events;
    app::SaveDialogGrants save_grants;
    bridge::DialogAnswers dialog_answers;
    WindowSlot window_slot;
    bridge::UpdaterService updater{events};
    bridge::ServiceHost host{
        [this] { return window_slot.window ? window_slot.window->gtk() : nullptr; },
        &save_grants,
        &updater,
        executable,
        args,
        options.enabled ? &dialog_answers : nullptr,
        {}}; // window_theme: set with the view, in build_shell
    bridge::ServiceRegistry services;

    // The application state, not connected.
    session::AppState state;

    // The tray (built by the set-up step), the window handler and the command router.
    gtk::Tray tray{
        gtk::TrayActions{&window_slot,
                         [this](const std::string& e, const std::string& p) { events.emit(e, p); },
                         [] { app::quit_program(); }},
        util::app_data_dir().value_or(std::filesystem::temp_directory_path()) / "icons"};
    platform::DesktopRevealLauncher reveal;
    std::unique_ptr<session::Keychain> keychain = platform::make_secret_service_keychain();
    commands::AppServices app_services{state, *keychain, events, reveal};
    commands::CommandRouter router;

    // The application context, and the page's capability with the test hooks' grants added.
    std::optional<app::ApplicationContext> context;
    app::Capability capability;

    // The shell.
    std::optional<bridge::Bridge> bridge;
    WebKitWebView* view = nullptr;
    std::optional<gtk::MainWindow> window;
};

// 1. Crash reporting, only with consent; whether it started is not looked at.
void start_crash_reporting() {
    crash::start_crash_reporting_with_consent(session::read_telemetry_consent(),
                                              crash::default_crash_report_options());
}

// 2. The shell's services, in the order the capability names them.
void register_services(Program& p) {
    bridge::register_shell_services(p.services, p.host);
}

// 4. The window handler comes with the window (its close only hides it); the tray menu's command
//    joins the application's commands.
void register_router(Program& p) {
    commands::register_commands(p.router, p.app_services);
    platform::add_update_tray_menu(p.router, p.tray);
}

// 5. The application context, on a thread of its own with an 8 MiB stack; then what it
//    configures: the version the page reads, the updater, and a test run's hooks.
void build_context(Program& p) {
    p.context = app::build_on_context_thread(
        [] { return app::build_application_context(assets::embedded_assets()); });
    p.capability = p.context->capability;
    p.services.add("plugin:app|version", [&p](const util::Json&, commands::ReplyFn reply) {
        reply(util::Json(p.context->package.version_text));
    });
    updater::UpdaterSettings update_settings =
        updater::updater_settings_from_json(p.context->updater_settings);
    if (p.options.update_endpoint) {
        update_settings.endpoints = {*p.options.update_endpoint};
    }
    if (p.options.update_pubkey) {
        update_settings.pubkey = *p.options.update_pubkey;
    }
    p.updater.configure(std::make_unique<updater::Updater>(
        std::move(update_settings), p.context->package.version, p.executable));
    if (p.options.enabled) {
        automation::add_services(
            p.services, p.capability,
            automation::Targets{p.tray, p.dialog_answers, [&p] { return p.view; }});
    }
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

// The web context keeps the page's local storage in a persistent folder (an ephemeral one when
// there is no data folder).
WebKitWebContext* make_web_context() {
    const auto data_dir = util::app_data_dir();
    WebKitWebsiteDataManager* data_manager =
        data_dir ? webkit_website_data_manager_new(
                       "base-data-directory", (*data_dir / "webview").c_str(),
                       "base-cache-directory", (*data_dir / "webview-cache").c_str(), nullptr)
                 : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One page from built-in assets: no memory cache or back-forward cache is worth its memory.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return web_context;
}

WebKitWebView* make_web_view(WebKitWebContext* web_context, bool automation) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                       web_context, "is-controlled-by-automation",
                                                       automation ? TRUE : FALSE, nullptr));
    if (!gtk::gpu_render_node_available()) {
        // Drawn in the web process without the compositor: an idle page then costs nothing.
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    keep_timers_when_hidden(view);
    return view;
}

// The page's background in each theme (ui/src/index.css, --background), behind the page until
// it paints: a window whose saved theme is dark shows no light frames while the page loads.
// The window's own ground too, which shows before the web view first draws.
void paint_theme(WebKitWebView* view, GtkWindow* window, gtk::WindowTheme theme) {
    const char* ground = theme == gtk::WindowTheme::Dark ? "#2a1f16" : "#faf8f5";
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, ground);
    webkit_web_view_set_background_color(view, &colour);
    static GtkCssProvider* provider = [window] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(made),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return made;
    }();
    const std::string css = std::string("window { background-color: ") + ground + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

// 6. The shell: GTK, the web view with the bridge on it, and window main around it.
void build_shell(Program& p, int* argc, char*** argv) {
    const app::ApplicationContext& context = *p.context;
    if (!gtk::init_gtk_as(context.package, argc, argv)) {
        app::fatal_exit("cannot open the display");
    }
    const app::WindowConfig* main_config = app::find_window(context, "main");
    if (main_config == nullptr) {
        app::fatal_exit("the application context has no window main");
    }
    WebKitWebContext* web_context = make_web_context();
    bridge::Bridge& bridge = p.bridge.emplace(context, p.capability, p.router, p.services);
    bridge.install_scheme(web_context);
    p.events.attach(&bridge);

    p.view = make_web_view(web_context, p.options.enabled);
    if (p.options.enabled) {
        if (p.options.breach_range_service) {
            bridge.use_breach_range_service(*p.options.breach_range_service);
        }
        automation::attach_webdriver(web_context, p.view, p.options, context.package.version);
    }
    bridge.attach(p.view, main_config->label);
    gtk::attach_drop_reports(p.view, p.events);

    const auto config_dir = util::app_config_dir();
    const std::filesystem::path theme_file =
        config_dir ? *config_dir / ".window-theme" : std::filesystem::path();
    gtk::MainWindow& window = p.window.emplace(
        *main_config, context.package.identifier, context.default_icon, GTK_WIDGET(p.view),
        config_dir ? *config_dir / ".window-state.json" : std::filesystem::path());
    if (auto saved = gtk::load_window_theme(theme_file)) {
        paint_theme(p.view, window.gtk(), *saved);
    }
    p.host.window_theme = [view = p.view, gtk_window = window.gtk(), theme_file](bool dark) {
        const gtk::WindowTheme theme = dark ? gtk::WindowTheme::Dark : gtk::WindowTheme::Light;
        paint_theme(view, gtk_window, theme);
        // Kept for the next start only: a file that cannot be written costs its first frames.
        if (!theme_file.empty() && gtk::load_window_theme(theme_file) != theme) {
            (void)gtk::save_window_theme(theme_file, theme);
        }
    };
    window.set_quit([] { app::quit_program(); });
    p.window_slot.window = &window;
    webkit_web_view_load_uri(p.view, bridge.start_url().c_str());
}

// 7. The set-up step, once the event loop runs; its failure ends the program.
void schedule_setup_step(Program& p) {
    g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            auto& program = *static_cast<Program*>(data);
            std::exception_ptr failed;
            util::c_callback("set-up step", &failed, [&program] {
                const app::ApplicationContext& context = *program.context;
                if (auto built =
                        program.tray.build(context.package.identifier, &context.default_icon);
                    !built) {
                    app::fatal_exit(built.error());
                }
            });
            if (failed) {
                app::fatal_exit("the set-up step failed");
            }
            return G_SOURCE_REMOVE;
        },
        &p);
}

} // namespace

void run(int argc, char** argv) {
    std::filesystem::path executable = app::running_executable();
    std::vector<std::string> args(argv, argv + argc);
    auto options = automation::read_options(args);
    if (!options) {
        app::fatal_exit(options.error());
    }
    start_crash_reporting();
    // 2. to 4. The shell's services, the application state, the tray and the router are made in
    //    this order as the program's members; then the services and the commands are registered.
    static Program program(std::move(executable), std::move(args), std::move(*options));
    register_services(program);
    register_router(program);
    build_context(program);
    build_shell(program, &argc, &argv);
    schedule_setup_step(program);
    // 8. The event loop owns the main thread from here on.
    gtk_main();
    app::quit_program();
}

} // namespace varnholt::shell::main
