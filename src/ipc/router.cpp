/*
 * Takes a page's request from command name to answer. Dispatch looks up the row and lets its mode
 * decide where decoding and the handler run: in the caller, queued for the main thread, or on the
 * async runtime. On each path arguments are decoded first, a decoding error ends the call before
 * the handler runs, and standard exceptions from a handler become error results. Work that
 * outlives dispatch shares the responder or the decoded call through shared pointers, and refers
 * to the table's row and the application handle without owning them.
 */
#include "ipc/router.hpp"

#include "ipc/args.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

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

namespace {

// Runs the handler, turning an escaped exception into an error.
CommandResult run_handler(CommandSpec const& spec, CommandCall& call)
{
    try {
        return spec.handler(call);
    } catch (std::exception const& error) {
        return make_error(std::string(spec.name) + " failed: " + error.what());
    } catch (...) {
        return make_error(std::string(spec.name) + " failed");
    }
}

Result<Args> decode_guarded(CommandSpec const& spec, CommandRequest const& request)
{
    try {
        return decode_args(spec, request);
    } catch (std::exception const& error) {
        return make_error(std::string(spec.name) + " failed: " + error.what());
    } catch (...) {
        return make_error(std::string(spec.name) + " failed");
    }
}

}

CommandResult run_command(CommandSpec const& spec, AppHandle& app, CommandRequest const& request)
{
    auto args = decode_guarded(spec, request);
    if (!args)
        return std::move(args).take_error();
    // The label is copied because the request is const here; the decoded arguments are moved, so a
    // large upload is not duplicated.
    CommandCall call { app, request.window_label, std::move(args).value() };
    return run_handler(spec, call);
}

namespace {

// The request is taken by value so that the coroutine frame owns it after dispatch has returned.
// The call also lives in that frame, which keeps the reference given to the handler valid while it
// is suspended. An exception ends in the result and thus reaches the page, since the coroutine is
// spawned detached and nobody else would receive it.
boost::asio::awaitable<void> run_awaitable_command(CommandSpec const& spec, AppHandle& app, CommandRequest request, std::shared_ptr<Responder> responder)
{
    CommandResult result = make_error("");
    try {
        auto args = decode_args(spec, request);
        if (!args) {
            result = std::move(args).take_error();
        } else {
            CommandCall call { app, request.window_label, std::move(args).value() };
            result = co_await spec.awaitable_handler(call);
        }
    } catch (std::exception const& error) {
        result = make_error(std::string(spec.name) + " failed: " + error.what());
    } catch (...) {
        result = make_error(std::string(spec.name) + " failed");
    }
    responder->respond(std::move(result));
}

}

CommandResult Router::queue_command(CommandSpec const& spec, CommandRequest request)
{
    // Arguments are decoded now, so that bad ones are the caller's error.
    Result<Args> args = make_error("");
    try {
        args = decode_args(spec, request);
    } catch (std::exception const& error) {
        return make_error(std::string(spec.name) + " failed: " + error.what());
    }
    if (!args)
        return std::move(args).take_error();
    // Shared ownership keeps the call alive until the queued work has run, and lets the handler
    // change its arguments although the lambda's own captures are const.
    auto call = std::make_shared<CommandCall>(CommandCall { m_app, std::move(request.window_label), std::move(args).value() });
    std::string action(spec.action.empty() ? spec.name : spec.action);
    // The spec lives as long as the table, which outlives the event loop.
    auto queued = m_app.run_on_main([&spec, call, action] {
        CommandResult result = make_error("");
        try {
            result = spec.handler(*call);
        } catch (std::exception const& error) {
            result = make_error(error.what());
        } catch (...) {
            result = make_error("unknown error");
        }
        // The page's answer says only whether the work was queued, so this report is the one way
        // out for a handler's failure; without a report function the error is dropped. With action
        // "resize" and error "no window" the text is "resize: no window".
        if (!result && spec.report_failure)
            spec.report_failure(call->app, action + ": " + result.error());
    });
    if (!queued)
        return make_error(action + ": " + queued.error());
    return Json(nullptr);
}

// Returns false only for an unknown name. True means the command was found, not that it succeeded
// or has already answered.
bool Router::dispatch(CommandRequest request, Responder responder)
{
    auto const* spec = m_table.find(request.name);
    if (!spec) {
        responder.respond(make_error(not_found_text(request.name)));
        return false;
    }
    if (spec->mode == CommandMode::Queued) {
        responder.respond(queue_command(*spec, std::move(request)));
        return true;
    }
    if (spec->mode == CommandMode::Async) {
        // The spec lives as long as the table, which outlives the runtime.
        auto shared_responder = std::make_shared<Responder>(std::move(responder));
        // The awaitable handler wins when both are set, so an async row needs a plain handler only
        // if this one is empty.
        if (spec->awaitable_handler) {
            boost::asio::co_spawn(m_runtime.io(), run_awaitable_command(*spec, m_app, std::move(request), shared_responder), boost::asio::detached);
            return true;
        }
        m_runtime.spawn([spec, &app = m_app, request = std::move(request), shared_responder] {
            shared_responder->respond(run_command(*spec, app, request));
        });
        return true;
    }
    // Text of exactly main_thread_args_bytes is still decoded in the caller; one byte more goes to
    // the pool. A command that declares no arguments stays here whatever the size.
    if (request.args_json.size() > main_thread_args_bytes && !spec->args.empty()) {
        // Large arguments (an upload) are decoded on the pool, so that the
        // main thread goes on drawing meanwhile; the command itself runs
        // on the main thread as every synchronous command does.
        auto shared_responder = std::make_shared<Responder>(std::move(responder));
        m_runtime.spawn([spec, &app = m_app, request = std::move(request), shared_responder]() mutable {
            auto args = decode_guarded(*spec, request);
            if (!args) {
                shared_responder->respond(std::move(args).take_error());
                return;
            }
            auto call = std::make_shared<CommandCall>(CommandCall { app, std::move(request.window_label), std::move(args).value() });
            // Frees the JSON text before the wait for the main thread; from here on only the
            // decoded arguments are needed.
            request.args_json = std::string();
            // The responder is shared between the queued work and the failure branch below, so
            // whichever runs can answer the page.
            auto queued = app.run_on_main([spec, call, shared_responder] { shared_responder->respond(run_handler(*spec, *call)); });
            if (!queued)
                shared_responder->respond(make_error(std::string(spec->name) + " failed: " + queued.error()));
        });
        return true;
    }
    responder.respond(run_command(*spec, m_app, request));
    return true;
}

}
