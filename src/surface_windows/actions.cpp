/*
 * Reports a failed window action twice: a line on standard error, flushed at once, then an event
 * with the same text.
 */
#include "surface_windows/actions.hpp"

#include "core/json.hpp"

#include <cstdio>

namespace mirevan::surface_windows {

void report_surface_action_failure(AppHandle& app, std::string const& failure)
{
    std::fprintf(stderr, "warning: surface action failed: %s\n", failure.c_str());
    std::fflush(stderr);
    app.emit(surface_error_event, Json(failure));
}

}
