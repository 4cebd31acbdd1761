#pragma once
// The router behind Router: a table of named commands, each run either inline on the caller's
// thread or as one task on the task pool. Arguments are read by the body through CommandArgs;
// whatever a body throws (an ArgumentError included) becomes the reply text. A name not in the
// table (exact, case-sensitive) is answered "Command <name> not found" on the caller's thread.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "commands/router.h"
#include "runtime/pool.h"

namespace varnholt::commands {

enum class Runs {
    Inline, // on the caller's thread (the GUI thread in the shell): only short local work
    Task,   // as one task on the pool
};

using CommandBody = std::function<CommandResult(const CommandArgs& args)>;

class CommandRouter final : public Router {
  public:
    explicit CommandRouter(runtime::TaskPool& pool = runtime::TaskPool::shared());

    // Adds a command. Register everything before the first dispatch; adding a name twice is a
    // programming error and aborts.
    void add(std::string name, Runs runs, CommandBody body);
    bool has(std::string_view name) const;

    // Replies exactly once: inline commands and unknown names before returning, task commands
    // from the worker thread they end on. The args text must be a JSON object ("" counts as {}).
    void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) override;

  private:
    struct Command {
        std::string name;
        Runs runs;
        CommandBody body;
    };
    static CommandResult run(const Command& command, std::string_view args_json);

    runtime::TaskPool& m_pool;
    std::map<std::string, std::shared_ptr<const Command>, std::less<>> m_commands;
};

} // namespace varnholt::commands
