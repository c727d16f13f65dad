#pragma once

// A window the shell draws itself over the desktop: the play game, the
// screen tutor's markers and the hold meter. It takes no clicks anywhere,
// has the display's visual with alpha where there is one, and no background
// of its own (a part that its shape gains shows what was there until it is
// drawn, never a cleared, black pixel). Its owner draws on it in one of two
// ways: GTK's draw, or rectangles composed in memory and put on the window
// whole (put), so that a frame costs the rectangles that changed, never a
// buffer spanning them. Without a compositing manager a window cannot show
// a half-transparent pixel: its owner cuts it to what it draws solidly
// (set_shape, change_shape). Frames run on the display's frame clock while
// the owner asks for them (tick_every_frame).

#include "core/pixel_rect.hpp"
#include "platform/x11_window.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::shell {

class OverlayWindow {
public:
    enum class Kind {
        // Override-redirect: no frame, no focus, out of the task list, above
        // the windows it is shown over.
        Popup,
        // A normal top-level window, which the window manager frames and
        // stacks: one that must stay under another window (the game under
        // the pet). A utility window without a parent would be kept above
        // every window of the application by some window managers.
        Stacked,
    };

    // `name` says which window in the warnings of its callbacks.
    OverlayWindow(Kind kind, char const* title, std::string name);
    ~OverlayWindow();
    OverlayWindow(OverlayWindow const&) = delete;
    OverlayWindow& operator=(OverlayWindow const&) = delete;

    // What the owner does at GTK's draw (a part of the window exposed,
    // gtk_widget_queue_draw), once the window is realized (made
    // click-through and without a background already), once it is mapped,
    // before it is unrealized, and when a compositing manager comes or
    // goes. Set once, before the window is shown.
    std::function<void(cairo_t*)> on_draw;
    std::function<void()> on_realize;
    std::function<void()> on_map;
    std::function<void()> on_unrealize;
    std::function<void()> on_composited_changed;

    GtkWindow* window() const { return m_window.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(m_window.get()); }
    // The window's X11 window, once realized on X11; else null.
    GdkWindow* x11_window() const;
    bool realized() const { return gtk_widget_get_realized(widget()); }
    // Whether a compositing manager runs.
    bool composited() const;
    // Whether the window shows half-transparent pixels over what is below
    // (see window_blends).
    bool blends() const;
    // Pixels to a point across.
    int scale() const;

    void show();
    // Hidden: the window manager lets go of the window with its frame.
    void hide();

    // Runs `frame` at every frame of the display from now on, until
    // stop_ticking (which `frame` may call; it may then start again).
    void tick_every_frame(std::function<void()> frame);
    void stop_ticking();
    bool ticking() const { return m_tick != 0; }

    // Sets the window's bounding shape (window pixels, not points: see
    // x11::points_to_pixels; null: the whole window), and the window
    // manager's frame's with it.
    void set_shape(cairo_region_t const* pixels);
    // Changes the shape from `from` to `to` (window pixels; null: the
    // whole window) without waiting for the X server, and the frame's with
    // it (see x11::change_bounding_shape).
    void change_shape(cairo_region_t const* from, cairo_region_t const* to);

    // Draws the window's pixels in `rect` (window points) into `image`
    // (ARGB32, the rectangle's device pixels, its device scale the
    // window's): `clear` says whether the image is clear already, else it
    // holds an earlier frame's pixels.
    using Compose = std::function<void(PixelRect const& rect, cairo_surface_t* image, bool clear)>;
    // Puts the rectangles (window points, inside the window) on the window:
    // each composed in memory first (in memory shared with the X server
    // where it can), then `before_put` runs (the frame's shape change goes
    // between composing and putting, so the two follow each other on the
    // wire), then each is put whole. Nothing when the window is not
    // realized on X11.
    void put(std::vector<PixelRect> const& rects, Compose const& compose, std::function<void()> const& before_put = {});
    // Forgets where frames go (the window was resized or changed scale).
    void drop_put_target();

private:
    struct Target;
    static gboolean draw_cb(GtkWidget*, cairo_t*, gpointer);
    static gboolean tick_cb(GtkWidget*, GdkFrameClock*, gpointer);
    static void realize_cb(GtkWidget*, gpointer);
    static gboolean map_event_cb(GtkWidget*, GdkEvent*, gpointer);
    static void unrealize_cb(GtkWidget*, gpointer);
    static void composited_cb(GdkScreen*, gpointer);

    GObjectPtr<GtkWindow> m_window;
    Kind m_kind;
    std::string m_name;
    std::function<void()> m_frame;
    guint m_tick { 0 };
    // The tick callback running now, if any.
    guint m_running_tick { 0 };
    // The window manager's frame around the shown window, which takes the
    // window's shape with it.
    std::optional<x11::WindowFrame> m_wm_frame;
    std::unique_ptr<Target> m_target;
};

}
