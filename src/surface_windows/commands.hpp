#pragma once

#include "desktop/surface_hooks.hpp"
#include "ipc/command_table.hpp"

#include <memory>

namespace mirevan::surface_windows {

// The auxiliary-window commands: the ready report and the surface event,
// the fifteen queued window commands and the marker overlay's target point.
void register_surface_commands(ipc::CommandTable& table);

// What the pet window commands and the tray call in this module: the
// SurfaceWindowHooks service.
std::shared_ptr<desktop::SurfaceWindowHooks> make_surface_window_hooks();

}
