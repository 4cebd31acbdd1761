#include "commands/commands.h"

#include "maintenance/backup.h"
#include "maintenance/garbage_collect.h"
#include "maintenance/stale_locks.h"
#include "session/config.h"
#include "session/connect.h"
#include "session/consent.h"
#include "session/invite.h"
#include "session/reveal.h"
#include "session/state_commands.h"
#include "upload/upload_commands.h"
#include "workflow/checkin.h"
#include "workflow/checkout.h"
#include "workflow/folders.h"
#include "workflow/history.h"
#include "workflow/listing.h"
#include "workflow/modified.h"
#include "workflow/readonly_copy.h"
#include "workflow/unlock.h"

namespace varnholt::commands {

namespace {

using namespace session;

// One entry per command: name, where it runs, and a body that reads its arguments (in the order
// of the command's argument list; braced lists evaluate left to right) and calls the function
// that does the work. A command not listed here answers "Command <name> not found".
struct Entry {
    const char* name;
    Runs runs;
    CommandResult (*body)(AppServices& s, const CommandArgs& a);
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
    {"list_files", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return workflow::list_files(s.state); }},
    {"get_file_history", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::get_file_history(s.state, a.required_string("fileId"));
     }},
    {"checkout_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto id = a.required_string("fileId");
         return workflow::checkout_file(s.state, id, a.optional_string("lockType"));
     }},
    {"cancel_checkout_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::cancel_checkout_file(s.state, a.required_string("fileId"));
     }},
    {"checkin_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto id = a.required_string("fileId");
         return workflow::checkin_file(s.state, id, a.optional_string("filePath"));
     }},
    {"force_unlock_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto id = a.required_string("fileId");
         return workflow::force_unlock_file(s.state, id, a.required_string("reason"));
     }},
    {"backup_all", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return maintenance::backup_all(s.state, a.required_string("backupDir"));
     }},
    {"garbage_collect", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return maintenance::garbage_collect(s.state); }},
    {"cleanup_stale_locks", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto days = a.optional_i64("maxIndefiniteAgeDays");
         return maintenance::cleanup_stale_locks(s.state, days,
                                                 a.optional_i64("maxExpiredGraceHours"));
     }},
    {"reveal_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return reveal_file(s.reveal, a.required_string("path"));
     }},
    {"list_folders", Runs::Task,
     [](AppServices& s, const CommandArgs&) { return workflow::list_folders(s.state); }},
    {"move_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto id = a.required_string("fileId");
         return workflow::move_file(s.state, id, a.required_string("newFolder"));
     }},
    {"delete_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::delete_file(s.state, a.required_string("fileId"));
     }},
    {"check_file_modified", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::check_file_modified(s.state, a.required_string("fileId"));
     }},
    {"check_modified_files", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::check_modified_files(s.state, a.required_string_list("fileIds"));
     }},
    {"download_copy_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         return workflow::download_copy_file(s.state, a.required_string("fileId"));
     }},
    {"upload_file", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto path = a.required_string("filePath");
         return upload::upload_file_command(s.state, path,
                                            a.optional_string("folder").value_or(""));
     }},
    {"upload_folder", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto path = a.required_string("folderPath");
         auto recursive = a.optional_bool("recursive").value_or(true);
         auto target = a.optional_string("targetFolder").value_or("");
         return upload::upload_folder_command(s.state, path, recursive, target, s.events);
     }},
    {"upload_files_batch", Runs::Task,
     [](AppServices& s, const CommandArgs& a) {
         auto paths = a.required_string_list("filePaths");
         auto folder = a.optional_string("folder").value_or("");
         return upload::upload_files_batch_command(s.state, paths, folder, s.events);
     }},
    {"get_telemetry", Runs::Inline,
     [](AppServices&, const CommandArgs&) { return get_telemetry(); }},
    {"set_telemetry", Runs::Inline,
     [](AppServices&, const CommandArgs& a) { return set_telemetry(a.required_string("value")); }},
};

} // namespace

void register_commands(CommandRouter& router, AppServices& services) {
    for (const Entry& e : kCommands)
        router.add(e.name, e.runs,
                   [&services, body = e.body](const CommandArgs& a) { return body(services, a); });
}

} // namespace varnholt::commands
