/*
 * Activates, raises and shapes windows by talking to the X server and the window manager beneath
 * GTK. Functions given a GtkWindow first go through gdk_window_of and give up quietly when the
 * window is not realized. For shapes, window_scale and points_to_pixels bring a region into
 * pixels, window_frame finds the window manager's frame, and the two shape setters send the result
 * to window and frame through apply_shape. GDK error traps around requests keep an X error, such
 * as one for a window that has vanished, from ending the program.
 */
#include "platform/x11_window.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace mirevan::x11 {

namespace {

// Null for a null window and for one not realized yet, so callers need a single test before they
// use X ids.
GdkWindow* gdk_window_of(GtkWindow* window)
{
    if (!window || !gtk_widget_get_realized(GTK_WIDGET(window)))
        return nullptr;
    return gtk_widget_get_window(GTK_WIDGET(window));
}

// Goes by the hints the running window manager announces, so the answer is false when no EWMH
// window manager runs.
bool window_manager_supports(GdkWindow* window, char const* atom_name)
{
    return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window), gdk_atom_intern_static_string(atom_name));
}

}

bool is_x11_window(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    return gdk_window && GDK_IS_X11_WINDOW(gdk_window);
}

unsigned long active_window(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return 0;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
    // Reads a single item from the root window. Xlib hands out format 32 items as unsigned long,
    // which is eight bytes on 64-bit Linux, so the cast below must not be to a 32-bit type. A
    // property that is missing or of another type or size leaves the answer at 0.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
            False, XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && data && count == 1 && format == 32)
        active = *reinterpret_cast<unsigned long*>(data);
    // Freed outside the test above, because Xlib can allocate the buffer even when the count or
    // format is not the one wanted.
    if (data)
        XFree(data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
    return active;
}

void activate_window(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    activate_window_id(window, GDK_WINDOW_XID(gdk_window));
}

// `window` only supplies the display and the server time; `target` is what gets activated. A
// target of 0 is ignored, so the result of active_window can be passed on without a test.
void activate_window_id(GtkWindow* window, unsigned long target)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || target == 0)
        return;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window xid = static_cast<Window>(target);
    // A real server time instead of CurrentTime: the server ignores a focus request older than the
    // last focus change, and window managers use the time to put activation requests in order.
    auto time = gdk_x11_get_server_time(gdk_window);
    if (!window_manager_supports(gdk_window, "_NET_ACTIVE_WINDOW")) {
        // The target may be gone or not viewable, which the server answers with an error; the trap
        // drops it.
        gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
        XSetInputFocus(display, xid, RevertToParent, time);
        XFlush(display);
        gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
        return;
    }
    // Zeroed first, so the data fields not set below go out as 0.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source indication: pager
    event.xclient.data.l[1] = static_cast<long>(time);
    // No active window of our own is named.
    event.xclient.data.l[2] = 0;
    // Goes to the root window with the substructure masks, because that is where a window manager
    // listens for such requests; the target is named only inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

void raise_window(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window)
        return;
    gdk_window_raise(gdk_window);
}

void drop_background(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
}

int window_scale(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return 1;
    // Kept at 1 or more because the value is used as a multiplier: a scale of 0 would collapse a
    // region to nothing.
    return std::max(1, gdk_window_get_scale_factor(gdk_window));
}

// Multiplies position and size alike, so rectangles that touch in points still touch in pixels: at
// scale 2, x 10 with width 3 becomes x 20 with width 6, and a neighbour at x 13 starts at 26. The
// caller destroys the returned region.
cairo_region_t* points_to_pixels(cairo_region_t const* points, int scale)
{
    int const n = cairo_region_num_rectangles(points);
    std::vector<cairo_rectangle_int_t> rects(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        auto& rect = rects[std::size_t(i)];
        cairo_region_get_rectangle(points, i, &rect);
        rect = { rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale };
    }
    return cairo_region_create_rectangles(rects.data(), n);
}

namespace {

// X rectangles hold 16-bit numbers, so positions must fit a signed short and sizes an unsigned
// one. The region's own order is kept, which apply_shape relies on.
std::vector<XRectangle> shape_rectangles(cairo_region_t const* shape)
{
    std::vector<XRectangle> rects;
    int const n = cairo_region_num_rectangles(shape);
    rects.reserve(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t rect;
        cairo_region_get_rectangle(shape, i, &rect);
        rects.push_back({ short(rect.x), short(rect.y), static_cast<unsigned short>(rect.width), static_cast<unsigned short>(rect.height) });
    }
    return rects;
}

// Sets the bounding shape of `target` (null: none), offset by (left, top).
void apply_shape(Display* display, Window target, cairo_region_t const* shape, int left, int top)
{
    // Null and empty differ: null removes the shape and the whole window shows again, while an
    // empty region sends no rectangles and leaves nothing visible.
    if (!shape) {
        XShapeCombineMask(display, target, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    auto rects = shape_rectangles(shape);
    // YXBanded promises the server rectangles sorted in bands from top to bottom and from left to
    // right within a band. Cairo regions keep theirs this way; rectangles from another source
    // would need sorting first.
    XShapeCombineRectangles(display, target, ShapeBounding, left, top, rects.data(), int(rects.size()), ShapeSet, YXBanded);
}

}

std::optional<WindowFrame> window_frame(GtkWindow* window)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gdk_window_is_visible(gdk_window))
        return std::nullopt;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window const own = GDK_WINDOW_XID(gdk_window);
    auto* gdk_display = gdk_window_get_display(gdk_window);
    std::optional<WindowFrame> frame;
    // The window can disappear between the two requests; the error is then dropped and no frame is
    // returned.
    gdk_x11_display_error_trap_push(gdk_display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XWindowAttributes attributes {};
    // A framing window manager makes the client a child of its frame, so a parent other than the
    // root is taken as the frame. The position counts from the parent to the outside of the
    // border, while shapes count from inside it, so the border is added: x 4 with border 1 gives
    // 5.
    if (XQueryTree(display, own, &root, &parent, &children, &count)) {
        if (children)
            XFree(children);
        if (parent && parent != root && XGetWindowAttributes(display, own, &attributes))
            frame = WindowFrame { parent, attributes.x + attributes.border_width, attributes.y + attributes.border_width };
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return frame;
}

void set_bounding_shape(GtkWindow* window, cairo_region_t const* shape, ShapeFrame frame)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window)
        return;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    auto* gdk_display = gdk_window_get_display(gdk_window);
    gdk_x11_display_error_trap_push(gdk_display);
    apply_shape(display, GDK_WINDOW_XID(gdk_window), shape, 0, 0);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (frame == ShapeFrame::No)
        return;
    // The frame takes the same region moved by the window's place in it. With no frame, or a
    // window not shown, the shape set above stands alone.
    if (auto const around = window_frame(window)) {
        gdk_x11_display_error_trap_push(gdk_display);
        apply_shape(display, Window(around->xid), shape, around->x, around->y);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }
}

// Sets no error trap of its own; the overload for a GtkWindow wraps it in one. Example with a
// frame: from x 0 to 10 changing to x 5 to 15, the window first covers 0 to 15, then the frame
// shows 5 to 15, then the window shrinks to 5 to 15. Without a frame only the last request is
// sent.
void change_bounding_shape(Display* display, unsigned long window, cairo_region_t const* from, cairo_region_t const* to, WindowFrame const* frame)
{
    auto const own = Window(window);
    if (frame) {
        // Both shapes first: what the window gains lies outside the frame
        // until the frame takes it, so it shows nothing yet.
        cairo_region_t* both = nullptr;
        // If either shape is null the union stays null as well: no shape means the whole window,
        // which already contains the other.
        if (from && to) {
            both = cairo_region_copy(from);
            cairo_region_union(both, to);
        }
        apply_shape(display, own, both, 0, 0);
        if (both)
            cairo_region_destroy(both);
        // The frame gains only what the window covers, and what it loses
        // shows what lies below it.
        apply_shape(display, Window(frame->xid), to, frame->x, frame->y);
    }
    // What the window loses now lies outside the frame.
    apply_shape(display, own, to, 0, 0);
}

void change_bounding_shape(GtkWindow* window, cairo_region_t const* from, cairo_region_t const* to, WindowFrame const* frame)
{
    auto* gdk_window = gdk_window_of(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    auto* gdk_display = gdk_window_get_display(gdk_window);
    gdk_x11_display_error_trap_push(gdk_display);
    change_bounding_shape(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), from, to, frame);
    // Sent, not waited for: errors (a frame gone with its window manager)
    // are dropped when they arrive.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}
