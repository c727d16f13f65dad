/*
 * Registers the capture commands and adapts their calls to the capture functions. A handler builds
 * its CaptureServices afresh from the application, passes on the rectangle's numbers where the
 * command takes them, and returns the outcome as a command result. The handlers keep no state
 * between calls.
 */
#include "screen_capture/commands.hpp"

#include "screen_capture/capture.hpp"

#include <unistd.h>

namespace mirevan::screen_context_capture {

namespace {

using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;

// Pairs the backend with our own process id, the value is_self_window compares a window's pid
// with.
CaptureServices services_of(AppHandle& app)
{
    return { app.services().get<screen_context_capture::ScreenCaptureBackend>().get(), static_cast<std::uint32_t>(::getpid()) };
}

// Both the status and the request: on X11 taking screen images needs no
// grant, so there is no prompt to show and no settings pane to open, and the
// request only reports the status.
CommandResult permission_status_command(CommandCall& call)
{
    return to_json(permission_status(services_of(call.app)));
}

CommandResult capture_context_window_command(CommandCall& call)
{
    auto captured = capture_context_window(call.app, services_of(call.app), call.args.number(0), call.args.number(1),
        call.args.number(2), call.args.number(3));
    // The error is moved out before *captured is read, which holds a value only on success.
    if (!captured)
        return std::move(captured).take_error();
    return to_json(*captured);
}

CommandResult diagnose_command(CommandCall& call)
{
    return diagnose_screen_context_capture(call.app, services_of(call.app), call.args.number(0), call.args.number(1),
        call.args.number(2), call.args.number(3));
}

}

void register_capture_commands(ipc::CommandTable& table)
{
    // The handlers read these by index, 0 for x up to 3 for height, so this order and their
    // number() calls must change together.
    std::vector<ipc::ArgSpec> const rect_args {
        { "x", ArgType::Number },
        { "y", ArgType::Number },
        { "width", ArgType::Number },
        { "height", ArgType::Number },
    };
    table.add({ "get_screen_capture_permission_status", CommandMode::Async, {}, permission_status_command });
    table.add({ "request_screen_capture_permission", CommandMode::Async, {}, permission_status_command });
    table.add({ "capture_context_window", CommandMode::Async, rect_args, capture_context_window_command });
    table.add({ "diagnose_screen_context_capture", CommandMode::Async, rect_args, diagnose_command });
}

}
