#pragma once

#include "ipc/async_runtime.hpp"
#include "ipc/command_table.hpp"

namespace mirevan::ipc {

// Arguments longer than this are decoded on the async runtime's pool even
// for a synchronous command; its handler then runs on the main thread.
inline constexpr std::size_t main_thread_args_bytes = 256 * 1024;

// Hands each request to its command: synchronous and queued commands run
// inside dispatch (the shell calls it on the main thread, one request at a
// time), a synchronous one with large arguments once they were decoded off
// the main thread, asynchronous ones on the async runtime. Every request is
// answered exactly once, and no exception leaves a command.
class Router {
public:
    Router(CommandTable const& table, AppHandle& app, AsyncRuntime& runtime);

    // Returns false when no command has the name; the call has then been
    // rejected with "Command <name> not found".
    bool dispatch(CommandRequest request, Responder responder);

    static std::string not_found_text(std::string_view name);

private:
    CommandResult queue_command(CommandSpec const& spec, CommandRequest request);

    CommandTable const& m_table;
    AppHandle& m_app;
    AsyncRuntime& m_runtime;
};

// Decodes and runs one command, turning an escaped exception into an error.
CommandResult run_command(CommandSpec const& spec, AppHandle& app, CommandRequest const& request);

}
