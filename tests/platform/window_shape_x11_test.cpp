// A window's bounding shape changed together with its window manager's
// frame, against a real X server: a second connection watches every shape
// change in the order the server makes them.

// GoogleTest first: the X headers define macros (None, Bool, Status) that
// clash with its names.
#include <gtest/gtest.h>

#include "platform/x11_window.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace mirevan;

namespace {

// A rectangle by its top-left corner and size, in pixels or in points as its user says. The
// defaulted comparison covers all four fields, so whole lists of boxes can be compared in an
// expectation.
struct Box {
    int x, y, width, height;
    bool operator==(Box const&) const = default;
};

// An empty inner box lies within anything, so a frame emptied for a moment passes. Shared edges
// count as inside.
bool within(Box const& inner, Box const& outer)
{
    return inner.width == 0 || inner.height == 0
        || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height);
}

// Asks the server, which costs a round trip, and gives an empty list when no rectangles come back.
// A window without a shape of its own reports its whole area as one rectangle.
std::vector<Box> shape_of(Display* display, Window window)
{
    int count = 0, ordering = 0;
    std::vector<Box> out;
    if (auto* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering)) {
        for (int i = 0; i < count; ++i)
            out.push_back({ rects[i].x, rects[i].y, rects[i].width, rects[i].height });
        XFree(rects);
    }
    return out;
}

struct RegionFree {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using Region = std::unique_ptr<cairo_region_t, RegionFree>;

// No box gives a null region, which stands for a window that has no shape set; that differs from a
// region that is empty.
Region region_of(std::optional<Box> box)
{
    if (!box)
        return nullptr;
    cairo_rectangle_int_t rect { box->x, box->y, box->width, box->height };
    return Region(cairo_region_create_rectangle(&rect));
}

}

TEST(WindowShape, the_frame_never_reaches_past_the_window_while_both_change_and_nothing_waits_for_the_server)
{
    // A connection of the test's own, apart from GDK's, so that GDK's requests don't move the
    // request count compared below.
    Display* display = gdk_display_get_default() ? XOpenDisplay(nullptr) : nullptr;
    if (!display)
        GTEST_SKIP() << "no X display to test against";
    Display* watcher = XOpenDisplay(nullptr);
    ASSERT_NE(watcher, nullptr);
    int event_base = 0, error_base = 0;
    // The server assigns the extension's event numbers at run time, so a shape event can only be
    // recognised by its offset from this base.
    ASSERT_TRUE(XShapeQueryExtension(watcher, &event_base, &error_base));

    // A frame as a window manager makes one (kept from the window manager
    // itself), and the window in it.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    Window const frame = XCreateWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect, &attributes);
    Window const window = XCreateWindow(display, frame, 5, 7, 290, 190, 0, CopyFromParent, InputOutput, CopyFromParent, 0, nullptr);
    XMapWindow(display, window);
    XMapWindow(display, frame);
    // The server must have created both windows before the other connection names them, or
    // selecting their events would fail with a bad window error.
    XSync(display, False);
    x11::WindowFrame const around { frame, 5, 7 };
    Box const whole_window { 0, 0, 290, 190 };
    Box const whole_frame { 0, 0, 300, 200 };
    XShapeSelectInput(watcher, frame, ShapeNotifyMask);
    XShapeSelectInput(watcher, window, ShapeNotifyMask);
    XSync(watcher, False);

    struct Case {
        char const* name;
        std::optional<Box> from;
        Box to;
    };
    // Moving needs more than one change to each window. In the first case the frame's shape goes
    // from x 25..65 to 29..69: moving the window first leaves the frame out on the left, moving
    // the frame first leaves it out on the right. In the second case the old and new pieces don't
    // overlap at all.
    for (auto const& [name, from, to] : std::vector<Case> {
             { "a piece moving down and right", Box { 20, 20, 40, 40 }, Box { 24, 30, 40, 40 } },
             { "a piece jumping back to the top", Box { 100, 150, 40, 30 }, Box { 100, 0, 40, 30 } },
             { "a piece growing", Box { 50, 50, 10, 10 }, Box { 40, 40, 30, 30 } },
             { "a piece shrinking", Box { 40, 40, 30, 30 }, Box { 50, 50, 10, 10 } },
             { "a window not shaped yet", std::nullopt, Box { 60, 60, 20, 20 } },
         }) {
        SCOPED_TRACE(name);
        // The window and its frame agree on the shape before.
        auto before = region_of(from);
        if (from) {
            XRectangle rect { short(from->x), short(from->y), static_cast<unsigned short>(from->width), static_cast<unsigned short>(from->height) };
            XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, &rect, 1, ShapeSet, YXBanded);
            XShapeCombineRectangles(display, frame, ShapeBounding, around.x, around.y, &rect, 1, ShapeSet, YXBanded);
        } else {
            // A mask of None removes the shape, so both windows are back to their full rectangles.
            XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
            XShapeCombineMask(display, frame, ShapeBounding, 0, 0, None, ShapeSet);
        }
        // The order matters: the first sync has the server carry out the changes, the second
        // brings the resulting events into the watcher's queue. The loop below then drops them, so
        // that only the tested change is counted.
        XSync(display, False);
        XSync(watcher, False);
        // An event tells of one window only, so the other's last known extents are kept here, each
        // in its own window's coordinates. A window piece at 20,20 is at 25,27 in the frame.
        // Unshaped, the frame starts out larger than the window, so it has to shrink first to
        // pass.
        std::map<Window, Box> extents { { window, from.value_or(whole_window) }, { frame, from ? Box { from->x + 5, from->y + 7, from->width, from->height } : whole_frame } };
        while (XPending(watcher) > 0) {
            XEvent event;
            XNextEvent(watcher, &event);
        }

        auto const processed = XLastKnownRequestProcessed(display);
        auto after = region_of(to);
        x11::change_bounding_shape(display, window, before.get(), after.get(), &around);
        // Reading a reply would raise this number. It has to be compared before the sync below,
        // which waits for a reply itself.
        EXPECT_EQ(XLastKnownRequestProcessed(display), processed) << "waited for the X server";
        XSync(display, False);
        XSync(watcher, False);

        // At every step the server took, the frame lies within the window.
        int steps = 0;
        while (XPending(watcher) > 0) {
            XEvent event;
            XNextEvent(watcher, &event);
            if (event.type != event_base + ShapeNotify)
                continue;
            auto const& shape = reinterpret_cast<XShapeEvent const&>(event);
            if (shape.kind != ShapeBounding)
                continue;
            // The event carries the new shape's bounding box, so the steps are compared by their
            // extents; the exact rectangles are checked after the loop.
            extents[shape.window] = { shape.x, shape.y, int(shape.width), int(shape.height) };
            auto const& w = extents[window];
            EXPECT_TRUE(within(extents[frame], { w.x + 5, w.y + 7, w.width, w.height })) << "after step " << steps;
            ++steps;
        }
        // The window and the frame must each change at least once. Without this, a watcher that
        // received no events would pass the loop unnoticed.
        EXPECT_GE(steps, 2);
        EXPECT_EQ(shape_of(display, window), std::vector<Box> { to });
        EXPECT_EQ(shape_of(display, frame), (std::vector<Box> { { to.x + 5, to.y + 7, to.width, to.height } }));
    }
    // Destroying the frame destroys the window inside it too.
    XDestroyWindow(display, frame);
    XCloseDisplay(display);
    XCloseDisplay(watcher);
}

// GTK lays a window out in points, the X server shapes it in pixels: at a
// scale of 2 a shape worked out in points and turned into the window's
// pixels covers the same part of the window, twice as many pixels across.
TEST(WindowShape, a_shape_in_points_covers_the_same_part_of_the_window_at_a_scale_of_two)
{
    auto* gdk_display = gdk_display_get_default();
    // GDK may run on another backend, where there is no Xlib display to take from it.
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        GTEST_SKIP() << "no X display to test against";
    auto* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    struct Case {
        int scale;
        Box points;
        Box pixels;
    };
    for (auto const& [scale, points, pixels] : std::vector<Case> {
             { 1, { 10, 5, 30, 20 }, { 10, 5, 30, 20 } },
             { 2, { 10, 5, 30, 20 }, { 20, 10, 60, 40 } },
             { 2, { 0, 0, 100, 60 }, { 0, 0, 200, 120 } },
         }) {
        SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << points.width << "x" << points.height);
        // Set before the window is realized, so that its X window is created at this scale. The
        // setting belongs to the display and outlasts the window.
        gdk_x11_display_set_window_scale(gdk_display, scale);
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_POPUP));
        gtk_window_set_default_size(window, 100, 60);
        // Realizing creates the X window without showing it, which is enough to read its size and
        // shape.
        gtk_widget_realize(GTK_WIDGET(window));
        Window const xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
        EXPECT_EQ(x11::window_scale(window), scale);
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, xid, &attributes);
        // Confirms that the scale took effect before the shape relies on it: 100x60 points make an
        // X window of 200x120 pixels at a scale of 2.
        EXPECT_EQ((Box { 0, 0, attributes.width, attributes.height }), (Box { 0, 0, 100 * scale, 60 * scale }));

        auto region = region_of(points);
        // The converted region is a new one that this pointer owns and frees, apart from the
        // region in points.
        decltype(region) shape(x11::points_to_pixels(region.get(), x11::window_scale(window)));
        x11::set_bounding_shape(window, shape.get(), x11::ShapeFrame::No);
        XSync(display, False);
        EXPECT_EQ(shape_of(display, xid), std::vector<Box> { pixels });
        gtk_widget_destroy(GTK_WIDGET(window));
    }
    // Puts the shared display back to a scale of 1 for the tests that run later in this process.
    gdk_x11_display_set_window_scale(gdk_display, 1);
}
