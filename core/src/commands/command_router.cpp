/*
 * Routes a named call to its registered body and replies through the callback once. dispatch looks
 * the name up, runs inline commands at once and spawns the rest on the pool; run turns the args
 * text into a JSON object, calls the body and turns every exception into error text.
 */
#include "commands/command_router.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "util/diag.h"

namespace varnholt::commands {

namespace {

bool is_blank(std::string_view text) {
    // Empty text counts as blank too, since find_first_not_of returns npos, so "" and " \n" both
    // read as {}.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One call in flight. The flag makes the reply happen exactly once even if the pool both queued
// the task and reported a failure to start it.
struct Call {
    std::string command;
    ReplyFn reply;
    std::atomic<bool> replied{false};

    void deliver(CommandResult result) noexcept {
        if (replied.exchange(true))
            return;
        try {
            // The reply's exceptions are logged, never passed on, because deliver is noexcept and
            // may run on a pool thread.
            ReplyFn fn = std::move(reply);
            fn(std::move(result));
        } catch (const std::exception& e) {
            util::diagf("reply to command {} failed: {}", command, e.what());
        } catch (...) {
            util::diagf("reply to command {} failed", command);
        }
    }
};

} // namespace

CommandRouter::CommandRouter(runtime::TaskPool& pool) : m_pool(pool) {}

void CommandRouter::add(std::string name, Runs runs, CommandBody body) {
    if (m_commands.contains(name)) {
        util::diagf("command {} registered twice", name);
        std::abort();
    }
    // The command's name is copied here, before name is moved into the map key below; the other
    // order would leave it empty.
    auto command = std::make_shared<const Command>(Command{name, runs, std::move(body)});
    m_commands.emplace(std::move(name), std::move(command));
}

bool CommandRouter::has(std::string_view name) const {
    return m_commands.contains(name);
}

CommandResult CommandRouter::run(const Command& command, std::string_view args_json) {
    try {
        util::Json args = util::Json::object();
        if (!is_blank(args_json)) {
            auto parsed = util::parse_json_strict(args_json);
            if (!parsed)
                return std::unexpected(
                    fmt::format("invalid args for command `{}`: {}", command.name, parsed.error()));
            if (!parsed->is_object())
                return std::unexpected(fmt::format("invalid args for command `{}`: {}",
                                                   command.name,
                                                   json_type_error(*parsed, "a map")));
            args = std::move(*parsed);
        }
        return command.body(CommandArgs(command.name, args));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(fmt::format("command {} failed", command.name));
    }
}

void CommandRouter::dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) {
    auto call = std::make_shared<Call>();
    call->command = std::string(name);
    call->reply = std::move(reply);

    auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        call->deliver(std::unexpected(fmt::format("Command {} not found", name)));
        return;
    }
    // The shared pointer keeps the command alive for the task, and the args are copied into a
    // string because the caller's view may not outlive the call.
    std::shared_ptr<const Command> command = it->second;
    if (command->runs == Runs::Inline) {
        call->deliver(run(*command, args_json));
        return;
    }
    try {
        m_pool.spawn(
            [call, command, args = std::string(args_json)] { call->deliver(run(*command, args)); });
    } catch (const std::exception& e) {
        // If spawn throws after queuing the task, the Call's flag lets only the first of the two
        // deliveries through.
        call->deliver(std::unexpected(std::string(e.what())));
    }
}

} // namespace varnholt::commands
