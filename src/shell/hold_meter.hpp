#pragma once

// The play game menu's hold meter, drawn by the shell in a small
// override-redirect window of its own at the work area's top-right: the
// pet's window keeps its size while the meter shows. It takes no focus and
// no clicks. The bar fills, the meter rises in and the full bar flashes on
// the display's frame clock, only while one of them runs. Without a
// compositing manager the window is cut to the meter's box, drawn solid
// (no glow, no fade), so no transparent pixel shows black.

#include "desktop/hold_meter.hpp"
#include "shell/overlay_window.hpp"
#include "shell/surface_ptr.hpp"

#include <gtk/gtk.h>

namespace mirevan::shell {

class HoldMeterWindow {
public:
    HoldMeterWindow();
    ~HoldMeterWindow();
    HoldMeterWindow(HoldMeterWindow const&) = delete;
    HoldMeterWindow& operator=(HoldMeterWindow const&) = delete;

    // Shows the meter as sent from now on, or hides it at once.
    void show(desktop::HoldMeter const& meter);

private:
    void draw(cairo_t* cr);
    // Whether the bar fills, the meter rises in or the bar flashes now.
    bool animating(double now) const;
    void update_shape();
    bool blends() const;
    void ensure_glow();
    int margin() const;
    // Sizes and places the window for the meter and the kind of desktop.
    void fit_window();

    OverlayWindow m_overlay;
    desktop::HoldMeter m_meter;
    bool m_shown { false };
    // Monotonic milliseconds: when the meter was sent, shown and completed.
    double m_sent_at { 0 };
    double m_shown_at { 0 };
    double m_completed_at { 0 };
    // The meter's box in window pixels, and its label's size.
    int m_box_width { 0 };
    int m_box_height { 0 };
    int m_label_width { 0 };
    int m_label_height { 0 };
    // The glows around the box, drawn once per box size.
    SurfacePtr m_glow;
};

}
