#pragma once

// The screen tutor's numbered markers, drawn by the shell: an override-
// redirect window over one monitor that takes no focus and no clicks, with
// the markers drawn by cairo and Pango. The ping rings loop and the layer
// fades on the display's frame clock; each frame puts only the rectangles
// that changed on the window (a ring's square, or every marker while the
// layer fades), each composed in memory first. Without a compositing
// manager the window is cut down to the whole pixels its markers cover
// solidly (no fade, no see-through parts), so no transparent pixel shows
// black. The markers go by themselves after their display time.

#include "core/json.hpp"
#include "shell/overlay_window.hpp"
#include "surface_windows/marker_overlay.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

namespace mirevan::shell {

class MarkerOverlay {
public:
    MarkerOverlay();
    ~MarkerOverlay();
    MarkerOverlay(MarkerOverlay const&) = delete;
    MarkerOverlay& operator=(MarkerOverlay const&) = delete;

    // Replaces whatever is shown with these markers, at once.
    void show(surface_windows::MarkerOverlayShow const& show);
    // Fades the markers out (at once without a compositor).
    void hide();

    // What is drawn now, for the end-to-end tests: whether the window is
    // shown, its X id and frame, the layer's opacity and each marker's
    // number, label and place.
    Json describe() const;

private:
    struct Marker;
    struct Theme;
    void draw(cairo_t* cr);
    void composited_changed();
    void ensure_window();
    bool blends() const;
    double now_ms() const;
    void tick();
    void finish_hiding();
    // The window's pixels in `rect` as they are now, composed in memory
    // into `into` (clear: it is clear already).
    void compose(PixelRect const& rect, double now, cairo_surface_t* into, bool clear);
    void put(std::vector<PixelRect> const& rects, double now);
    void update_shape();
    surface_windows::MarkerLook ring_at(double ms) const;
    std::unique_ptr<Marker> build_marker(surface_windows::MarkerLayout layout, double now);
    PixelRect window_rect() const;

    // Made when the markers first show.
    std::unique_ptr<OverlayWindow> m_overlay;
    bool m_shown { false };
    // Pixels to a point across: the window, the markers' images and the
    // shape are laid out in points and drawn at this scale.
    int m_scale { 1 };
    surface_windows::MarkerOverlayShow m_show;
    std::unique_ptr<Theme> m_theme;
    std::vector<std::unique_ptr<Marker>> m_markers;
    surface_windows::LayerFade m_fade;
    bool m_ring_loops { true };
    // When the display time ends (monotonic milliseconds).
    double m_hide_at { 0 };
    // The window's shape without a compositor, in window points.
    std::vector<PixelRect> m_shape;
    cairo_region_t* m_shape_region { nullptr };
};

}
