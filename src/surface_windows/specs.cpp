/*
 * Looks up surface records by exact label in the constant table, so the results stay valid for the
 * whole run.
 */
#include "surface_windows/specs.hpp"

#include <stdexcept>
#include <string>

namespace mirevan::surface_windows {

SurfaceWindowSpec const* find_surface_window_spec(std::string_view label)
{
    for (auto const& spec : surface_window_specs) {
        if (spec.label == label)
            return &spec;
    }
    return nullptr;
}

SurfaceWindowSpec const& surface_window_spec(std::string_view label)
{
    if (auto const* spec = find_surface_window_spec(label))
        return *spec;
    // An unknown label is a programming error here; callers unsure of theirs use
    // find_surface_window_spec.
    throw std::logic_error("no surface window is labelled " + std::string(label));
}

}
