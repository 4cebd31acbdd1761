/*
 * Implements the shell's own services for the page: opening URLs, file open and save dialogs,
 * message boxes, notifications, restart, writing text files and the window theme, each added under
 * its "plugin:" key by register_shell_services. Dialogs answer later: the reply moves into a heap
 * object tied to the GTK "response" signal, and answer_in_callback still sends an error reply if
 * the body throws. When the host has DialogAnswers, queued answers take the place of dialogs and
 * each one taken is recorded. A path chosen for saving, whether by the user or from the queue, is
 * granted through SaveDialogGrants, and write_text_file writes only to paths its check passes.
 */
#include "bridge/services.h"

#include <exception>
#include <memory>
#include <mutex>

#include <libnotify/notify.h>

#include "app/process.h"
#include "gtk/member_text.h"
#include "runtime/pool.h"
#include "util/c_callback.h"
#include "util/diag.h"
#include "util/files.h"
#include "util/json.h"

namespace varnholt::shell::bridge {
namespace {

using util::Json;

// Options may come flat or wrapped in "options", as the page's service clients send them.
const Json& options_of(const Json& args) {
    // When "options" is an object, the flat members are ignored entirely. With
    // {"title":"A","options":{"multiple":true}}, multiple is read but the title is not.
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : args;
}

// The fallback is used when the member is missing or is not a string, so {"title":5} yields the
// fallback.
std::string text_member(const Json& obj, const char* key, std::string fallback = {}) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts: "true" and 1 both read as false.
bool bool_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Takes ownership of the error and frees it. The message is copied into the string first, and a
// null error gives "unknown error".
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) {
        g_error_free(error);
    }
    return text;
}

// Each object in "filters" becomes one filter named by "name", with one "*.<ext>" pattern per
// string extension. {"name":"Text","extensions":["txt","md"]} gives "*.txt" and "*.md". Entries
// that are not objects are skipped, and a filter without extensions is still added.
void add_filters(GtkFileChooser* chooser, const Json& options) {
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) {
        return;
    }
    for (const auto& f : *it) {
        if (!f.is_object()) {
            continue;
        }
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_member(f, "name").c_str());
        auto ext = f.find("extensions");
        if (ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (e.is_string()) {
                    gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                }
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The body of a C callback that owes the page a reply: should it throw, the reply still comes,
// as the error "<what> failed" (a second reply is dropped by the bridge).
template <typename F>
void answer_in_callback(const char* what, const commands::ReplyFn& reply, F&& body) noexcept {
    // When util::c_callback leaves an exception in `failed`, a second c_callback sends "<what>
    // failed", for example "file dialog failed".
    std::exception_ptr failed;
    util::c_callback(what, &failed, std::forward<F>(body));
    if (failed) {
        util::c_callback(what, nullptr,
                         [&] { reply(std::unexpected(std::string(what) + " failed")); });
    }
}

// State of one open file dialog, allocated in open_chooser and owned by on_chooser_response.
// grants stays null when the host has no SaveDialogGrants.
struct ChooserCall {
    commands::ReplyFn reply;
    bool multiple = false;
    bool save = false;
    app::SaveDialogGrants* grants = nullptr;
};

// Any response but accept replies null. A multiple-selection dialog replies with an array of every
// path; a single one replies with the first path, or null if there is none. Only a single save
// path is granted.
void answer_chooser(GtkNativeDialog* dialog, gint response, ChooserCall& call) {
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* f = files; f != nullptr; f = f->next) {
            paths.push_back(std::string(static_cast<char*>(f->data)));
        }
        g_slist_free_full(files, g_free);
        if (call.multiple) {
            result = paths;
        } else if (!paths.empty()) {
            result = paths[0];
            if (call.save && call.grants) {
                call.grants->grant(paths[0].get<std::string>());
            }
        }
    }
    call.reply(result);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
    // Takes back ownership of the ChooserCall, so it is freed when the callback returns even if
    // the body threw. The unref then drops the reference from gtk_file_chooser_native_new.
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    answer_in_callback("file dialog", call->reply,
                       [&] { answer_chooser(dialog, response, *call); });
    g_object_unref(dialog);
}

void open_chooser(ServiceHost& host, const Json& args, commands::ReplyFn reply, bool save) {
    // A queued answer for "open" or "save" replies at once and no dialog is shown.
    if (host.dialog_answers) {
        if (auto answer = host.dialog_answers->take(save ? "save" : "open", args)) {
            // A path answered for a save dialog may be written, as one the user chose.
            if (save && answer->is_string() && host.save_grants) {
                host.save_grants->grant(answer->get<std::string>());
            }
            reply(std::move(*answer));
            return;
        }
    }
    const Json& options = options_of(args);
    // directory and multiple are ignored for save dialogs.
    const bool directory = !save && bool_member(options, "directory");
    const bool multiple = !save && bool_member(options, "multiple");
    const std::string title = text_member(options, "title");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // An empty title is passed as null so GTK picks its own; the parent window is optional.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), host.parent ? host.parent() : nullptr, action,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    add_filters(chooser, options);
    const std::string default_path = text_member(options, "defaultPath");
    // Save dialogs always take the base name, but the folder only from an absolute path.
    // "/home/u/report.txt" sets folder "/home/u" and name "report.txt", while "report.txt" sets
    // only the name. Open dialogs use defaultPath as a folder, and only if it is absolute.
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!default_path.empty()) {
            gchar* base = g_path_get_basename(default_path.c_str());
            if (g_path_is_absolute(default_path.c_str())) {
                gchar* dir = g_path_get_dirname(default_path.c_str());
                gtk_file_chooser_set_current_folder(chooser, dir);
                g_free(dir);
            }
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        }
    } else if (!default_path.empty() && g_path_is_absolute(default_path.c_str())) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    }
    // The signal is connected before the dialog is shown, so no response is missed.
    // on_chooser_response takes ownership of `call`.
    auto* call = new ChooserCall{std::move(reply), multiple, save, host.save_grants};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

enum class Buttons { Ok, OkCancel, YesNo };

void message_box(ServiceHost& host, const Json& args, commands::ReplyFn reply, Buttons buttons) {
    if (host.dialog_answers) {
        // Each button set maps to its queue kind. For a plain message box the reply is null
        // whatever answer was queued.
        const char* kind = buttons == Buttons::YesNo      ? "ask"
                           : buttons == Buttons::OkCancel ? "confirm"
                                                          : "message";
        if (auto answer = host.dialog_answers->take(kind, args)) {
            reply(buttons == Buttons::Ok ? Json(nullptr) : std::move(*answer));
            return;
        }
    }
    const Json& options = options_of(args);
    // A top-level "message" wins over options.message. kind picks a warning or error look, and
    // otherwise plain boxes are info and the others are questions.
    std::string message = text_member(args, "message", text_member(options, "message"));
    const std::string title = text_member(options, "title", "Varnholt");
    const std::string kind = text_member(options, "kind", "info");
    GtkMessageType type = kind == "warning"        ? GTK_MESSAGE_WARNING
                          : kind == "error"        ? GTK_MESSAGE_ERROR
                          : buttons == Buttons::Ok ? GTK_MESSAGE_INFO
                                                   : GTK_MESSAGE_QUESTION;
    GtkWidget* dialog =
        gtk_message_dialog_new(host.parent ? host.parent() : nullptr,
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto label = [&](const char* key, const char* fallback) {
        return text_member(options, key, fallback);
    };
    // The labels use GTK mnemonics (the underscore marks the access key), and okLabel and
    // cancelLabel replace them. The negative button is added first.
    if (buttons == Buttons::YesNo) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "_No").c_str(),
                              GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "_Yes").c_str(),
                              GTK_RESPONSE_YES);
    } else if (buttons == Buttons::OkCancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "_Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "_OK").c_str(),
                                              GTK_RESPONSE_OK);
        // A yes that loses something for good is drawn as such, and Enter does not give it.
        if (bool_member(options, "destructive")) {
            gtk_style_context_add_class(gtk_widget_get_style_context(ok), "destructive-action");
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "_OK").c_str(), GTK_RESPONSE_OK);
    }
    // The closure owns the heap ReplyFn and deletes it through its destroy notify. The handler is
    // a captureless lambda turned into a function pointer by '+', so the OK-only flag travels as
    // object data instead of a capture.
    auto* fn = new commands::ReplyFn(std::move(reply));
    const bool ok_only = buttons == Buttons::Ok;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) noexcept {
            auto* reply_fn = static_cast<commands::ReplyFn*>(data);
            const bool ok_only_box = g_object_get_data(G_OBJECT(d), "varnholt-ok-only") != nullptr;
            const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
            // Yes and OK reply true; No, Cancel and closing the window reply false; an OK-only box
            // always replies null. The dialog is destroyed before the reply is sent.
            gtk_widget_destroy(GTK_WIDGET(d));
            answer_in_callback("message box", *reply_fn,
                               [&] { (*reply_fn)(ok_only_box ? Json(nullptr) : Json(yes)); });
        }),
        fn, [](gpointer data, GClosure*) { delete static_cast<commands::ReplyFn*>(data); },
        GConnectFlags(0));
    if (ok_only) {
        g_object_set_data(G_OBJECT(dialog), "varnholt-ok-only", GINT_TO_POINTER(1));
    }
    gtk_widget_show_all(dialog);
}

session::CommandResult show_notification(const std::string& title, const std::string& markup_body) {
    // Workers may show notices at the same time. The static mutex makes the library init and each
    // show run one at a time.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    // A failed init is not remembered, so the next notice tries to init again.
    if (!notify_is_initted() && !notify_init("Varnholt")) {
        return std::unexpected(std::string("notifications are not available"));
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), markup_body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        return std::unexpected(error_text(error));
    }
    return Json(nullptr);
}

} // namespace

// Queues are FIFO per kind. take also records {kind, args} for answered(), which returns a copy,
// and all three lock m_mutex.
void DialogAnswers::push(std::string kind, util::Json reply) {
    std::lock_guard lock(m_mutex);
    m_queued[std::move(kind)].push_back(std::move(reply));
}

std::optional<util::Json> DialogAnswers::take(const std::string& kind, const util::Json& args) {
    std::lock_guard lock(m_mutex);
    auto queue = m_queued.find(kind);
    if (queue == m_queued.end() || queue->second.empty()) {
        return std::nullopt;
    }
    util::Json reply = std::move(queue->second.front());
    queue->second.pop_front();
    m_answered.push_back(util::Json{{"kind", kind}, {"args", args}});
    return reply;
}

util::Json DialogAnswers::answered() const {
    std::lock_guard lock(m_mutex);
    return m_answered;
}

// The handlers capture host by reference, so host must outlive every call through the registry.
// add overwrites any key already present, including keys the updater registers.
void register_shell_services(ServiceRegistry& registry, ServiceHost& host) {
    registry.add("plugin:shell|open", [](const Json& args, commands::ReplyFn reply) {
        // "path" wins over "url", and check_openable_url decides whether the desktop's default
        // handler is asked to open it.
        const std::string url = text_member(args, "path", text_member(args, "url"));
        if (auto ok = app::check_openable_url(url); !ok) {
            reply(std::unexpected(ok.error()));
            return;
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            reply(std::unexpected(error_text(error)));
            return;
        }
        reply(Json(nullptr));
    });

    registry.add("plugin:dialog|open", [&host](const Json& args, commands::ReplyFn reply) {
        open_chooser(host, args, std::move(reply), false);
    });
    registry.add("plugin:dialog|save", [&host](const Json& args, commands::ReplyFn reply) {
        open_chooser(host, args, std::move(reply), true);
    });
    registry.add("plugin:dialog|ask", [&host](const Json& args, commands::ReplyFn reply) {
        message_box(host, args, std::move(reply), Buttons::YesNo);
    });
    registry.add("plugin:dialog|confirm", [&host](const Json& args, commands::ReplyFn reply) {
        message_box(host, args, std::move(reply), Buttons::OkCancel);
    });
    registry.add("plugin:dialog|message", [&host](const Json& args, commands::ReplyFn reply) {
        message_box(host, args, std::move(reply), Buttons::Ok);
    });

    host.updater->register_commands(registry);

    // The path recorded at start-up: after an update /proc/self/exe is the old, deleted file.
    registry.add("plugin:process|restart", [&host](const Json&, commands::ReplyFn reply) {
        // Whatever restart_program returns is sent as an error reply.
        reply(std::unexpected(app::restart_program(host.executable, host.argv)));
    });

    registry.add("plugin:fs|write_text_file", [&host](const Json& args, commands::ReplyFn reply) {
        // The page may write only where the user chose, in a save dialog of this run.
        auto path = args.find("path");
        auto contents = args.find("contents");
        // Both members must be strings, and that is checked before the grant.
        if (path == args.end() || !path->is_string() || contents == args.end() ||
            !contents->is_string()) {
            reply(std::unexpected(std::string("write_text_file needs a path and contents")));
            return;
        }
        const std::string p = path->get<std::string>();
        if (auto ok = host.save_grants->check(p); !ok) {
            reply(std::unexpected(ok.error()));
            return;
        }
        // The file is written only after the grant check passes, and a failure's message becomes
        // the reply text.
        auto written = util::replace_file(p, contents->get<std::string>());
        reply(written ? session::CommandResult(Json(nullptr))
                      : session::CommandResult(std::unexpected(written.error().message())));
    });

    // Window-state persistence is the window's own (gtk_window.cpp); the page calls none of it.

    registry.add("plugin:notification|is_permission_granted",
                 [](const Json&, commands::ReplyFn reply) { reply(Json(true)); });
    // Both permission commands reply as granted without asking anyone: true and "granted".
    registry.add("plugin:notification|request_permission",
                 [](const Json&, commands::ReplyFn reply) { reply(Json("granted")); });
    registry.add("plugin:notification|notify", [](const Json& args, commands::ReplyFn reply) {
        const Json& options = options_of(args);
        // The page's notices quote file names: their hidden characters are drawn as markers,
        // and the server reads the body as markup, so it goes escaped.
        gchar* escaped =
            g_markup_escape_text(gtk::plain_member_text(text_member(options, "body")).c_str(), -1);
        std::string body(escaped);
        g_free(escaped);
        // Showing is a synchronous D-Bus call: a notification server that hangs must not freeze
        // the window, so it happens on a worker, one notification at a time.
        runtime::TaskPool::shared().spawn(
            [title = gtk::plain_member_text(text_member(options, "title", "Varnholt")),
             body = std::move(body), reply = std::move(reply)] {
                // The reply moved into the task, so the page's answer comes from the worker
                // thread.
                answer_in_callback("notification", reply,
                                   [&] { reply(show_notification(title, body)); });
            });
    });

    // Only the two names: the page picks which, never a colour of its own.
    registry.add("plugin:window|set_theme", [&host](const Json& args, commands::ReplyFn reply) {
        // Only the exact strings "light" and "dark" are accepted, so "Dark" is refused. The reply
        // is null even when the host sets no window_theme.
        const std::string theme = text_member(args, "theme");
        if (theme != "light" && theme != "dark") {
            reply(std::unexpected(std::string("set_theme needs \"light\" or \"dark\"")));
            return;
        }
        if (host.window_theme) {
            host.window_theme(theme == "dark");
        }
        reply(Json(nullptr));
    });
}

} // namespace varnholt::shell::bridge
