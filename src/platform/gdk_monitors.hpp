#pragma once

// The monitors of the default GDK display in physical pixels, for the
// desktop queries and the placement of surface windows alike.
//
// Main thread only.

#include "core/geometry.hpp"

#include <optional>
#include <vector>

namespace mirevan::platform {

// Every monitor in GDK's order, none when there is no display. When the X
// server designates no primary output, the first monitor is the primary one,
// as the desktop places new windows there.
std::optional<std::vector<Monitor>> read_gdk_monitors();

}
