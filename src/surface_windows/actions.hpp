#pragma once

// Window commands never touch a window themselves: each hands a named action
// to the main thread. The command's answer only says whether the action
// could be handed over; a failure inside the action is written to standard
// error and broadcast to every window as "pal-surface-error".

#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace mirevan::surface_windows {

inline constexpr std::string_view surface_error_event = "pal-surface-error";

using SurfaceRoutine = std::function<Result<void>(AppHandle&)>;

// Runs the routine on the main thread (at once when called there, else
// posted). Fails only when the event loop refuses the action: the action
// name, ": " and the shell's text.
Result<void> schedule_surface_action(AppHandle& app, std::string_view action_name, SurfaceRoutine routine);

// "warning: surface action failed: NAME: ERROR" on standard error, and
// "pal-surface-error" with "NAME: ERROR" to every window.
void report_surface_action_failure(AppHandle& app, std::string_view action_name, std::string const& error);

}
