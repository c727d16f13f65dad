#include "ipc/router.hpp"

#include "ipc/args.hpp"

#include <exception>

namespace mirevan::ipc {

Router::Router(CommandTable const& table, AppHandle& app, AsyncRuntime& runtime)
    : m_table(table)
    , m_app(app)
    , m_runtime(runtime)
{
}

std::string Router::not_found_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

CommandResult run_command(CommandSpec const& spec, AppHandle& app, CommandRequest const& request)
{
    try {
        auto args = decode_args(spec, request);
        if (!args)
            return std::move(args).take_error();
        CommandCall call { app, request.window_label, std::move(args).value() };
        return spec.handler(call);
    } catch (std::exception const& error) {
        return make_error(std::string(spec.name) + " failed: " + error.what());
    } catch (...) {
        return make_error(std::string(spec.name) + " failed");
    }
}

bool Router::dispatch(CommandRequest request, Responder responder)
{
    auto const* spec = m_table.find(request.name);
    if (!spec) {
        responder.respond(make_error(not_found_text(request.name)));
        return false;
    }
    if (spec->mode == CommandMode::Async) {
        // The spec lives as long as the table, which outlives the runtime.
        auto shared_responder = std::make_shared<Responder>(std::move(responder));
        m_runtime.spawn([spec, &app = m_app, request = std::move(request), shared_responder] {
            shared_responder->respond(run_command(*spec, app, request));
        });
        return true;
    }
    responder.respond(run_command(*spec, m_app, request));
    return true;
}

}
