#pragma once

// Small EWMH helpers over a realized GTK window.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

struct _XDisplay;

namespace mirevan::x11 {

// Whether the window is realized on an X11 display.
bool is_x11_window(GtkWindow* window);

// Sends _NET_ACTIVE_WINDOW with the pager source indication, which window
// managers accept even while they prevent focus stealing by applications.
// Falls back to XSetInputFocus when no EWMH window manager runs.
void activate_window(GtkWindow* window);

// The window the window manager reports as active (_NET_ACTIVE_WINDOW), or
// 0 when none is or no EWMH window manager runs.
unsigned long active_window(GtkWindow* window);

// Activates another client's window (by X id) the way activate_window does.
void activate_window_id(GtkWindow* any_window_on_display, unsigned long xid);

// Raises the window above its siblings without giving it the keyboard.
void raise_window(GtkWindow* window);

// Takes the window's background away (GDK gives a shown window one on its
// own occasions): a part the X server shows anew then keeps what was there
// until the window draws it, never a cleared (black without a compositor)
// pixel.
void drop_background(GtkWindow* window);

// How many pixels across each of the window's points takes: GDK's scale
// factor, the same for every window of the display (1 for a window not
// realized yet or not on X11).
int window_scale(GtkWindow* window);

// A region in window points as the window's pixels at `scale` (a new
// region). GTK lays a window out in points, the X server shapes it in
// pixels; a shape worked out to part of a point is worked out in pixels
// instead.
cairo_region_t* points_to_pixels(cairo_region_t const* points, int scale);

// Sets the window's bounding shape (in window pixels, not points; null:
// none) on the X server only. GDK is not told: it would clip its own painting to the
// shape, and a window whose shape is empty would then never paint, while
// WebKit's buffer renderer waits for each frame to be painted before it
// draws the next (the page's animation frames stop).
//
// With `frame`, the window manager's frame around the window takes the
// same shape at once. A window manager copies a client's shape onto its
// frame only once it hears of the change, and until then the frame clips
// what the window paints in the part it gains and shows its own (black)
// background in the part it loses. Nothing is done to a frame the window
// manager has not made.
enum class ShapeFrame { No, Yes };
void set_bounding_shape(GtkWindow* window, cairo_region_t const* shape, ShapeFrame frame);

// The window manager's frame around a shown window: its X id and where the
// window lies in it.
struct WindowFrame {
    unsigned long xid { 0 };
    int x { 0 };
    int y { 0 };
};

// The frame the window manager made around the window (none: not shown, or
// no window manager frames it), asking the X server (two round trips): a
// window shaped at every frame asks once, when it is shown.
std::optional<WindowFrame> window_frame(GtkWindow* window);

// Changes the window's bounding shape from `from` to `to` (window pixels;
// null: no shape) and its frame's with it, without waiting for the X
// server. Between any two of its requests the frame never reaches past the
// window, which would show the frame there: the window first takes both
// shapes, then the frame the new one, then the window the new one.
void change_bounding_shape(GtkWindow* window, cairo_region_t const* from, cairo_region_t const* to, WindowFrame const* frame);

// The same on an Xlib connection's window.
void change_bounding_shape(_XDisplay* display, unsigned long window, cairo_region_t const* from, cairo_region_t const* to, WindowFrame const* frame);

}
