#pragma once

// Window commands never touch a window from the router's call: the router
// queues each one's work for the main thread under an action name (the
// commands are CommandMode::Queued). The command's answer only says whether
// the work could be queued; a failure of the work itself is written to
// standard error and broadcast to every window as "pal-surface-error".

#include "core/app_handle.hpp"
#include "core/event_names.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace mirevan::surface_windows {

inline constexpr std::string_view surface_error_event = events::surface_error;

using SurfaceRoutine = std::function<Result<void>(AppHandle&)>;

// "warning: surface action failed: FAILURE" on standard error, and
// "pal-surface-error" with FAILURE ("NAME: ERROR") to every window.
void report_surface_action_failure(AppHandle& app, std::string const& failure);

}
