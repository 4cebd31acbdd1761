/*
 * Registers five test commands on the service registry and appends each of their keys to the
 * capability's grants. The handlers hold references to the tray and the dialog-answer queue taken
 * from Targets, plus a copy of its view getter. Each handler checks its whole argument object
 * before acting, and answers a malformed call with an error reply and no effect. drag_files
 * replies only when the synthesized drag ends; the others reply before returning.
 */
#include "automation/services.h"

#include <string>
#include <vector>

#include "gtk/drop.h"
#include "session/command_result.h"

namespace varnholt::shell::automation {
namespace {

// Separators become {"separator":true} alone. Other items carry id, label, enabled and
// accelerator, and accelerator is null when absent. Items keep the menu's order.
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

} // namespace

void add_services(bridge::ServiceRegistry& services, app::Capability& capability,
                  const Targets& targets) {
    for (const char* key : {"plugin:automation|tray_menu", "plugin:automation|tray_click",
                            "plugin:automation|answer_dialogs",
                            "plugin:automation|answered_dialogs", "plugin:automation|drag_files"}) {
        capability.grants.push_back(key);
    }
    // The lambdas capture these objects by reference, not the Targets struct, which is why Targets
    // need not outlive this call.
    gtk::Tray& tray = targets.tray;
    bridge::DialogAnswers& dialog_answers = targets.dialog_answers;
    services.add("plugin:automation|tray_menu",
                 [&tray](const util::Json&, commands::ReplyFn reply) {
                     reply(menu_json(tray.current_menu()));
                 });
    services.add("plugin:automation|tray_click",
                 [&tray](const util::Json& a, commands::ReplyFn reply) {
                     auto id = a.find("id");
                     if (id == a.end() || !id->is_string()) {
                         reply(std::unexpected(std::string("tray_click needs an id")));
                         return;
                     }
                     // The reply is null once activate returns; the command gives no result of its
                     // own.
                     tray.activate(id->get<std::string>());
                     reply(util::Json(nullptr));
                 });
    // {"answers": [{"kind": "open", "reply": "/some/dir"}, …]}, queued per kind in order.
    services.add("plugin:automation|answer_dialogs", [&dialog_answers](const util::Json& a,
                                                                       commands::ReplyFn reply) {
        auto answers = a.find("answers");
        if (answers == a.end() || !answers->is_array()) {
            reply(std::unexpected(std::string("answer_dialogs needs a list of answers")));
            return;
        }
        // A first pass checks every answer before the second queues any. For example,
        // [{"kind":"open","reply":"/d"},{"kind":"save"}] fails with nothing queued.
        for (const auto& answer : *answers) {
            auto kind = answer.find("kind");
            if (!answer.is_object() || kind == answer.end() || !kind->is_string() ||
                !answer.contains("reply")) {
                reply(std::unexpected(std::string("an answer needs a kind and a reply")));
                return;
            }
        }
        for (const auto& answer : *answers) {
            // Answers are pushed in list order, and "reply" goes through as any JSON value.
            dialog_answers.push(answer["kind"].get<std::string>(), answer["reply"]);
        }
        reply(util::Json(nullptr));
    });
    services.add("plugin:automation|answered_dialogs",
                 [&dialog_answers](const util::Json&, commands::ReplyFn reply) {
                     reply(dialog_answers.answered());
                 });
    // {"paths": ["/abs/path", …], "drop": true}: files dragged from outside onto the window and
    // dropped (or taken away again with "drop": false), replied to once the drag ended.
    services.add("plugin:automation|drag_files",
                 [view = targets.view](const util::Json& a, commands::ReplyFn reply) {
                     // The view getter is copied into the lambda and called only when a drag is
                     // synthesized, so the window may be created after registration.
                     auto paths = a.find("paths");
                     auto drop = a.find("drop");
                     std::vector<std::string> list;
                     // "drop" may be left out, but when present it must be a boolean.
                     bool valid = paths != a.end() && paths->is_array() &&
                                  (drop == a.end() || drop->is_boolean());
                     // When the call is already invalid, an empty array is walked. valid turns
                     // false at the first non-string path and stays false, so the list is not
                     // used.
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
                     // A missing "drop" means the files are dropped. An empty "paths" list passes
                     // the checks.
                     const bool dropped = drop == a.end() || drop->get<bool>();
                     // The page's calls arrive on the main thread, where GTK's drag machinery runs.
                     gtk::synthesize_drag(
                         view(), list, dropped, [reply](std::expected<void, std::string> ended) {
                             // The drag's outcome becomes the reply: null on success, or the
                             // drag's error text.
                             reply(ended ? session::CommandResult(util::Json(nullptr))
                                         : session::CommandResult(std::unexpected(ended.error())));
                         });
                 });
}

} // namespace varnholt::shell::automation
