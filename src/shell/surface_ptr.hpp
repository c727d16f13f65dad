#pragma once

// An owning handle for a cairo surface: one reference, released on
// destruction.

#include <cairo.h>

#include <memory>

namespace mirevan::shell {

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

}
