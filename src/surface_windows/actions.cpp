#include "surface_windows/actions.hpp"

#include "core/json.hpp"

#include <cstdio>
#include <exception>

namespace mirevan::surface_windows {

void report_surface_action_failure(AppHandle& app, std::string_view action_name, std::string const& error)
{
    std::string text(action_name);
    text += ": ";
    text += error;
    std::fprintf(stderr, "warning: surface action failed: %s\n", text.c_str());
    std::fflush(stderr);
    app.emit(surface_error_event, Json(text));
}

Result<void> schedule_surface_action(AppHandle& app, std::string_view action_name, SurfaceRoutine routine)
{
    std::string name(action_name);
    auto queued = app.run_on_main([&app, name, routine = std::move(routine)] {
        Result<void> result;
        try {
            result = routine(app);
        } catch (std::exception const& error) {
            result = make_error(error.what());
        }
        if (!result)
            report_surface_action_failure(app, name, result.error());
    });
    if (!queued)
        return make_error(name + ": " + queued.error());
    return {};
}

}
