#include "commands/commands.h"

#include <filesystem>
#include <functional>

#include "maintenance/backup.h"
#include "maintenance/garbage_collect.h"
#include "maintenance/stale_locks.h"
#include "session/config.h"
#include "session/connect.h"
#include "session/consent.h"
#include "session/invite.h"
#include "session/reveal.h"
#include "session/state_commands.h"
#include "store/names.h"
#include "upload/sources.h"
#include "upload/upload_file.h"
#include "util/try.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/history.h"
#include "workflow/listing.h"
#include "workflow/modified.h"
#include "workflow/readonly_copy.h"
#include "workflow/unlock.h"
#include "workflow/working_area.h"

namespace varnholt::commands {

namespace {

using namespace session;
using util::Json;

// Commands on the application state as a whole, the keychain, a service or nothing: name, where
// it runs, and a body that reads its arguments (in the order of the command's argument list;
// braced lists evaluate left to right) and calls the function that does the work. Every command
// of both tables replies with its JSON or its error's display text (to_reply). A command in
// neither table answers "Command <name> not found".
struct Entry {
    const char* name;
    Runs runs;
    CommandOutcome (*body)(AppServices& s, const CommandArgs& a);
};

const Entry kCommands[] = {
    {"setup_bucket", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return setup_bucket(
             s.state, s.keychain,
             a.required_record<SetupParams>("params", "SetupParams", read_setup_params));
     }},
    {"test_connection", Runs::Task,
     [](AppServices&, const CommandArgs& a) {
         return test_connection(a.required_record<TestConnectionParams>(
             "params", "TestConnectionParams", read_test_connection_params));
     }},
    {"load_saved_config", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return load_saved_config(s.keychain); }},
    {"get_current_config", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return get_current_config(s.keychain); }},
    {"load_saved_passphrase", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return load_saved_passphrase(s.keychain, a.required_string("bucket"));
     }},
    {"update_config", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return update_config(
             s.state, s.keychain,
             {a.optional_string("displayName"), a.optional_string("defaultLockType"),
              a.optional_i64("defaultTtlHours"), a.optional_string("workspaceDir")});
     }},
    {"export_invite", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return export_invite(s.keychain); }},
    {"parse_invite", Runs::Task,
     [](AppServices&, const CommandArgs& a) { return parse_invite(a.required_string("code")); }},
    {"disconnect", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return disconnect(s.state); }},
    {"cancel_upload", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return cancel_upload(s.state); }},
    {"reveal_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return reveal_file(s.reveal, a.required_string("path"));
     }},
    {"get_telemetry", Runs::Inline,
     [](AppServices&, const CommandArgs&) { return get_telemetry(); }},
    {"set_telemetry", Runs::Inline,
     [](AppServices&, const CommandArgs& a) { return set_telemetry(a.required_string("value")); }},
};

// A listing asked for with the tag of the one the caller holds: {"tag", "files"}, the rows left
// out (null) when their text is the same as then. An idle window refreshes every minute, and
// 10,000 rows it already has would cost it more to receive and read than everything else it does.
Json listing_since(Json rows, const std::string& since) {
    std::string tag = store::sha256_hex(util::json_compact(rows));
    const bool same = tag == since;
    Json reply = Json::object();
    reply["tag"] = std::move(tag);
    reply["files"] = same ? Json(nullptr) : std::move(rows);
    return reply;
}

// What a workspace command does once its arguments are read.
using WorkspaceWork = std::function<CommandOutcome(const Connection&)>;

// Commands on the live workspace, all run as tasks: name, and a body that reads the arguments (as
// above; no lock is taken yet, so a refused argument leaves no trace) and hands back the work.
// The table runs the work with read access to the connection until its reply is built
// (kNotConnectedText without one).
struct WorkspaceEntry {
    const char* name;
    WorkspaceWork (*body)(AppServices& s, const CommandArgs& a);
};

// The body of a command whose one argument is the file's id.
template <auto Work> WorkspaceWork on_file_id(AppServices&, const CommandArgs& a) {
    return
        [id = a.required_string("fileId")](const Connection& c) { return outcome_of(Work(c, id)); };
}

const WorkspaceEntry kWorkspaceCommands[] = {
    {"list_files",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         return [since = a.optional_string("since")](const Connection& c) -> CommandOutcome {
             auto rows = VARNHOLT_TRY(workflow::list_file_rows(c));
             Json out = Json::array();
             for (const workflow::FileInfo& row : rows)
                 out.push_back(workflow::file_info_json(row));
             if (!since)
                 return out;
             return listing_since(std::move(out), *since);
         };
     }},
    {"get_file_history",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         return [id = a.required_string("fileId")](const Connection& c) -> CommandOutcome {
             auto entries = VARNHOLT_TRY(workflow::read_file_history(c.client(), id));
             Json out = Json::array();
             for (const store::LockHistoryEntry& entry : entries)
                 out.push_back(store::history_entry_value(entry));
             return out;
         };
     }},
    {"checkout_file",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto id = a.required_string("fileId");
         auto lock_type = a.optional_string("lockType");
         return [=](const Connection& c) {
             return outcome_of(workflow::checkout_file(c, id, lock_type));
         };
     }},
    {"cancel_checkout_file", on_file_id<workflow::cancel_checkout_file>},
    {"checkin_file",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto id = a.required_string("fileId");
         auto path = a.optional_string("filePath");
         return
             [=](const Connection& c) { return outcome_of(workflow::checkin_file(c, id, path)); };
     }},
    {"force_unlock_file",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto id = a.required_string("fileId");
         auto reason = workflow::force_unlock_reason(a.required_string("reason"));
         return [=](const Connection& c) {
             return outcome_of(workflow::record_force_unlock(c, id, reason));
         };
     }},
    {"backup_all",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         return [dir = a.required_string("backupDir")](const Connection& c) -> CommandOutcome {
             auto done = VARNHOLT_TRY(maintenance::backup_all(c, std::filesystem::path(dir)));
             Json reply = Json::object();
             reply["files"] = done.written;
             reply["folder"] = workflow::path_text(done.folder);
             return reply;
         };
     }},
    {"garbage_collect",
     [](AppServices&, const CommandArgs&) -> WorkspaceWork {
         return [](const Connection& c) { return outcome_of(maintenance::garbage_collect(c)); };
     }},
    {"cleanup_stale_locks",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto days = a.optional_i64("maxIndefiniteAgeDays")
                         .value_or(maintenance::kDefaultMaxIndefiniteAgeDays);
         auto hours = a.optional_i64("maxExpiredGraceHours")
                          .value_or(maintenance::kDefaultMaxExpiredGraceHours);
         return [=](const Connection& c) {
             return outcome_of(maintenance::cleanup_stale_locks(c, days, hours));
         };
     }},
    {"list_folders",
     [](AppServices&, const CommandArgs&) -> WorkspaceWork {
         return [](const Connection& c) { return outcome_of(workflow::list_folders(c)); };
     }},
    {"move_file",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto id = a.required_string("fileId");
         auto folder = a.required_string("newFolder");
         return [=](const Connection& c) { return outcome_of(workflow::move_file(c, id, folder)); };
     }},
    {"delete_file", on_file_id<workflow::delete_file>},
    {"check_file_modified", on_file_id<workflow::check_file_modified>},
    {"check_modified_files",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         return [ids = a.required_string_list("fileIds")](const Connection& c) {
             return outcome_of(workflow::check_modified_files(c, ids));
         };
     }},
    {"download_copy_file", on_file_id<workflow::download_copy_file>},
    {"upload_file",
     [](AppServices&, const CommandArgs& a) -> WorkspaceWork {
         auto path = a.required_string("filePath");
         auto folder = a.optional_string("folder").value_or("");
         return
             [=](const Connection& c) { return outcome_of(upload::upload_file(c, path, folder)); };
     }},
    {"upload_folder",
     [](AppServices& s, const CommandArgs& a) -> WorkspaceWork {
         auto path = a.required_string("folderPath");
         auto recursive = a.optional_bool("recursive").value_or(true);
         auto target = a.optional_string("targetFolder").value_or("");
         return [=, events = &s.events](const Connection& c) {
             return outcome_of(upload::upload_folder(c, path, recursive, target, events));
         };
     }},
    // The batch uploads running now, for a page loaded anew while one runs: {"running": how
    // many, "progress": the last progress event's payload, or null before the first}.
    {"upload_status",
     [](AppServices&, const CommandArgs&) -> WorkspaceWork {
         return [](const Connection& c) -> CommandOutcome {
             const Connection::BatchBoard board = c.batch_board();
             Json reply = Json::object();
             reply["running"] = board.running;
             reply["progress"] =
                 board.last_progress.empty() ? Json(nullptr) : Json::parse(board.last_progress);
             return reply;
         };
     }},
    {"upload_files_batch",
     [](AppServices& s, const CommandArgs& a) -> WorkspaceWork {
         auto paths = a.required_string_list("filePaths");
         auto folder = a.optional_string("folder").value_or("");
         return [=, events = &s.events](const Connection& c) {
             return outcome_of(upload::upload_files_batch(c, paths, folder, events));
         };
     }},
};

} // namespace

void register_commands(CommandRouter& router, AppServices& services) {
    for (const Entry& e : kCommands)
        router.add(e.name, e.runs, [&services, body = e.body](const CommandArgs& a) {
            return to_reply(body(services, a));
        });
    for (const WorkspaceEntry& e : kWorkspaceCommands)
        router.add(e.name, Runs::Task, [&services, body = e.body](const CommandArgs& a) {
            return to_reply(with_connection(services.state, body(services, a)));
        });
}

} // namespace varnholt::commands
