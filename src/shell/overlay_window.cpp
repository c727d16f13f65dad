#include "shell/overlay_window.hpp"

#include "desktop/game_layer.hpp"
#include "shell/blending.hpp"
#include "shell/callback_guard.hpp"
#include "shell/surface_ptr.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>

namespace mirevan::shell {

// Where the frames go. Where the window's pixels are laid out as cairo's
// (32 bits each, 8 bits a colour in the usual places), a frame's images go
// straight into it, one request each; cairo's own X surface would make the
// X server a pixmap for each image and compose it from there. The images
// are composed in memory shared with the X server where it can: the
// requests then carry no pixels, so a whole frame reaches the server at
// once, and a compositor sees it whole instead of one image at a time as
// the pixels stream in. The frames go one after another around that memory
// (desktop::GameSharedRing), so the server reports having read them only
// every few frames instead of waking the program at every one.
struct OverlayWindow::Target {
    // A frame that needs more (a window shown again, a large exposed part)
    // is sent through the connection instead.
    static constexpr std::size_t shared_max = std::size_t(2) << 20;
    // The shared memory's least size: room for a few frames of moving
    // pieces.
    static constexpr std::size_t shared_least = std::size_t(1) << 20;

    Display* display { nullptr };
    ::Window window { 0 };
    GC gc { nullptr };
    int depth { 0 };
    cairo_surface_t* cairo { nullptr };
    bool can_share { false };
    XShmSegmentInfo segment {};
    desktop::GameSharedRing ring;
    // The frame being put: where it starts in the memory and its bytes.
    std::size_t frame_begin { 0 };
    std::size_t frame_bytes { 0 };

    static std::unique_ptr<Target> make(GdkWindow* gdk_window)
    {
        auto target = std::make_unique<Target>();
        target->display = GDK_WINDOW_XDISPLAY(gdk_window);
        target->window = GDK_WINDOW_XID(gdk_window);
        auto* visual = gdk_window_get_visual(gdk_window);
        auto const* xvisual = gdk_x11_visual_get_xvisual(visual);
        target->depth = gdk_visual_get_depth(visual);
        int formats = 0;
        bool whole_words = false;
        if (auto* list = XListPixmapFormats(target->display, &formats)) {
            for (int i = 0; i < formats; ++i)
                whole_words = whole_words || (list[i].depth == target->depth && list[i].bits_per_pixel == 32);
            XFree(list);
        }
        if ((target->depth == 24 || target->depth == 32) && whole_words && xvisual->red_mask == 0xff0000 && xvisual->green_mask == 0xff00
            && xvisual->blue_mask == 0xff) {
            target->gc = XCreateGC(target->display, target->window, 0, nullptr);
            target->can_share = XShmQueryExtension(target->display);
            return target;
        }
        int const scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
        target->cairo = cairo_xlib_surface_create(target->display, target->window, const_cast<Visual*>(xvisual),
            gdk_window_get_width(gdk_window) * scale, gdk_window_get_height(gdk_window) * scale);
        cairo_surface_set_device_scale(target->cairo, scale, scale);
        return target;
    }

    ~Target()
    {
        drop_segment();
        if (gc)
            XFreeGC(display, gc);
        if (cairo)
            cairo_surface_destroy(cairo);
    }

    void drop_segment()
    {
        if (ring.size == 0)
            return;
        // Removed when both sides have let go; the server keeps its own
        // view of it until it handles the detach, after every put before.
        XShmDetach(display, &segment);
        shmdt(segment.shmaddr);
        segment = {};
        ring = {};
    }

    // Memory for the next frame's `bytes` of images, shared with the X
    // server, where it has read what was there; null: not shared.
    unsigned char* shared_memory(std::size_t bytes)
    {
        frame_bytes = 0;
        if (!can_share || bytes == 0 || bytes > shared_max)
            return nullptr;
        // The server has read a frame when it has handled its last put:
        // Xlib knows once it has seen a later put's completion event, which
        // the main loop reads between frames. Until then the images go
        // through the connection: nothing waits for the server.
        if (bytes > ring.size && !make_segment(desktop::game_shared_size(bytes, shared_least)))
            return nullptr;
        auto const begin = desktop::game_shared_place(ring, bytes, XLastKnownRequestProcessed(display));
        if (!begin)
            return nullptr;
        frame_begin = *begin;
        frame_bytes = bytes;
        return reinterpret_cast<unsigned char*>(segment.shmaddr) + *begin;
    }

    bool make_segment(std::size_t size)
    {
        drop_segment();
        int const id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            can_share = false;
            return false;
        }
        void* address = shmat(id, nullptr, 0);
        // Gone once detached everywhere, also if the program ends.
        shmctl(id, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) {
            can_share = false;
            return false;
        }
        segment.shmid = id;
        segment.shmaddr = static_cast<char*>(address);
        segment.readOnly = True;
        auto* gdk_display = gdk_x11_lookup_xdisplay(display);
        gdk_x11_display_error_trap_push(gdk_display);
        XShmAttach(display, &segment);
        XSync(display, False);
        if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
            // A server that cannot reach this memory (not on this machine).
            shmdt(address);
            segment = {};
            can_share = false;
            return false;
        }
        ring = {};
        ring.size = size;
        return true;
    }

    // Puts an image at (x, y); `last` of its frame.
    void put(cairo_surface_t* image, int x, int y, bool last)
    {
        XImage picture {};
        picture.width = cairo_image_surface_get_width(image);
        picture.height = cairo_image_surface_get_height(image);
        picture.format = ZPixmap;
        picture.data = reinterpret_cast<char*>(cairo_image_surface_get_data(image));
        picture.byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        picture.bitmap_unit = 32;
        picture.bitmap_bit_order = picture.byte_order;
        picture.bitmap_pad = 32;
        picture.depth = depth;
        picture.bytes_per_line = cairo_image_surface_get_stride(image);
        picture.bits_per_pixel = 32;
        picture.red_mask = 0xff0000;
        picture.green_mask = 0xff00;
        picture.blue_mask = 0xff;
        if (!XInitImage(&picture))
            return;
        bool const in_segment = frame_bytes > 0 && picture.data >= segment.shmaddr && picture.data < segment.shmaddr + ring.size;
        if (!in_segment) {
            XPutImage(display, window, gc, &picture, 0, 0, x, y, unsigned(picture.width), unsigned(picture.height));
            return;
        }
        picture.obdata = reinterpret_cast<char*>(&segment);
        bool report = false;
        if (last) {
            report = desktop::game_shared_take(ring, frame_begin, frame_bytes, NextRequest(display));
            frame_bytes = 0;
        }
        XShmPutImage(display, window, gc, &picture, 0, 0, x, y, unsigned(picture.width), unsigned(picture.height), report ? True : False);
    }
};

OverlayWindow::OverlayWindow(Kind kind, char const* title, std::string name)
    : m_window(GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(kind == Kind::Popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL))))
    , m_kind(kind)
    , m_name(std::move(name))
{
    auto* window = m_window.get();
    gtk_window_set_title(window, title);
    if (kind == Kind::Popup) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    } else {
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    }
    gtk_widget_set_app_paintable(widget(), TRUE);
    auto* screen = gtk_window_get_screen(window);
    if (auto* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(widget(), visual);
    g_signal_connect(window, "draw", G_CALLBACK(draw_cb), this);
    g_signal_connect(window, "realize", G_CALLBACK(realize_cb), this);
    g_signal_connect(window, "unrealize", G_CALLBACK(unrealize_cb), this);
    g_signal_connect(window, "map-event", G_CALLBACK(map_event_cb), this);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(composited_cb), this);
}

OverlayWindow::~OverlayWindow()
{
    m_target.reset();
    stop_ticking();
    g_signal_handlers_disconnect_by_data(gtk_window_get_screen(window()), this);
    g_signal_handlers_disconnect_by_data(window(), this);
    gtk_widget_destroy(widget());
}

GdkWindow* OverlayWindow::x11_window() const
{
    auto* gdk_window = gtk_widget_get_window(widget());
    return realized() && gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_window : nullptr;
}

bool OverlayWindow::composited() const { return gdk_screen_is_composited(gtk_window_get_screen(window())); }

bool OverlayWindow::blends() const { return window_blends(widget()); }

int OverlayWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(widget())); }

void OverlayWindow::show() { gtk_widget_show(widget()); }

void OverlayWindow::hide()
{
    gtk_widget_hide(widget());
    m_wm_frame.reset();
}

void OverlayWindow::tick_every_frame(std::function<void()> frame)
{
    m_frame = std::move(frame);
    if (!m_tick)
        m_tick = gtk_widget_add_tick_callback(widget(), tick_cb, this, nullptr);
}

void OverlayWindow::stop_ticking()
{
    // The callback running now ends when it returns.
    if (m_tick && m_tick != m_running_tick)
        gtk_widget_remove_tick_callback(widget(), m_tick);
    m_tick = 0;
}

gboolean OverlayWindow::tick_cb(GtkWidget*, GdkFrameClock*, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    auto const running = self->m_tick;
    self->m_running_tick = running;
    guarded((self->m_name + "'s next frame").c_str(), [&] {
        if (self->m_frame)
            self->m_frame();
    });
    self->m_running_tick = 0;
    // Stopped during the frame (and maybe started again, as another
    // callback): this one ends.
    return self->m_tick == running ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void OverlayWindow::set_shape(cairo_region_t const* pixels)
{
    x11::set_bounding_shape(window(), pixels, m_kind == Kind::Stacked ? x11::ShapeFrame::Yes : x11::ShapeFrame::No);
}

void OverlayWindow::change_shape(cairo_region_t const* from, cairo_region_t const* to)
{
    x11::change_bounding_shape(window(), from, to, m_wm_frame ? &*m_wm_frame : nullptr);
}

void OverlayWindow::drop_put_target() { m_target.reset(); }

void OverlayWindow::put(std::vector<PixelRect> const& rects, Compose const& compose, std::function<void()> const& before_put)
{
    auto* gdk_window = x11_window();
    if (!gdk_window)
        return;
    int const scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
    if (!m_target)
        m_target = Target::make(gdk_window);
    if (m_target->cairo)
        cairo_xlib_surface_set_size(m_target->cairo, gdk_window_get_width(gdk_window) * scale, gdk_window_get_height(gdk_window) * scale);
    // Every rectangle is composed before the window changes: the shape and
    // the images then follow each other on the wire with nothing between.
    std::size_t bytes = 0;
    for (auto const& rect : rects)
        bytes += std::size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, rect.width * scale)) * std::size_t(rect.height * scale);
    unsigned char* shared = m_target->shared_memory(bytes);
    std::vector<SurfacePtr> images;
    images.reserve(rects.size());
    for (auto const& rect : rects) {
        SurfacePtr image;
        int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, rect.width * scale);
        if (shared) {
            image.reset(cairo_image_surface_create_for_data(shared, CAIRO_FORMAT_ARGB32, rect.width * scale, rect.height * scale, stride));
            shared += std::size_t(stride) * std::size_t(rect.height * scale);
        } else {
            image.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width * scale, rect.height * scale));
        }
        cairo_surface_set_device_scale(image.get(), scale, scale);
        // A new image surface is clear; the shared memory holds an earlier
        // frame's pixels.
        compose(rect, image.get(), !shared);
        images.push_back(std::move(image));
    }
    if (before_put)
        before_put();
    // Each rectangle at once: a compositor never sees it half drawn.
    if (m_target->gc) {
        for (std::size_t i = 0; i < images.size(); ++i)
            m_target->put(images[i].get(), rects[i].x * scale, rects[i].y * scale, i + 1 == images.size());
    } else {
        auto* cr = cairo_create(m_target->cairo);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        for (std::size_t i = 0; i < images.size(); ++i) {
            auto const& rect = rects[i];
            cairo_set_source_surface(cr, images[i].get(), rect.x, rect.y);
            cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(m_target->cairo);
    }
    gdk_display_flush(gdk_window_get_display(gdk_window));
}

gboolean OverlayWindow::draw_cb(GtkWidget*, cairo_t* cr, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    return guarded((self->m_name + "'s drawing").c_str(), gboolean(FALSE), [&]() -> gboolean {
        if (!self->on_draw)
            return FALSE;
        self->on_draw(cr);
        return TRUE;
    });
}

void OverlayWindow::realize_cb(GtkWidget* widget, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    guarded(("preparing " + self->m_name).c_str(), [&] {
        // Clicks pass through everywhere.
        auto* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, empty);
        cairo_region_destroy(empty);
        // No background of its own: where the shape grows, nothing black is
        // drawn before the owner's pixels.
        x11::drop_background(GTK_WINDOW(widget));
        if (self->on_realize)
            self->on_realize();
    });
}

void OverlayWindow::unrealize_cb(GtkWidget*, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    guarded(("closing " + self->m_name).c_str(), [&] {
        if (self->on_unrealize)
            self->on_unrealize();
        self->m_target.reset();
        self->m_wm_frame.reset();
    });
}

gboolean OverlayWindow::map_event_cb(GtkWidget* widget, GdkEvent*, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    guarded(("showing " + self->m_name).c_str(), [&] {
        if (self->m_kind == Kind::Stacked) {
            // The window manager frames the window once it is shown and
            // takes the input shape from the change it is told of: the empty
            // shape is given again now, so its frame takes no clicks either.
            auto* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(widget, nullptr);
            gtk_widget_input_shape_combine_region(widget, empty);
            cairo_region_destroy(empty);
        }
        // GDK gives a shown window a background of its own: none, so that a
        // part the shape gains shows what was there until it is drawn, not
        // a transparent (black without a compositor) pixel.
        auto* gdk_window = self->x11_window();
        if (!gdk_window)
            return;
        x11::drop_background(GTK_WINDOW(widget));
        if (self->m_kind == Kind::Stacked) {
            // The frame the window manager put it in (a new one at every
            // show) is found once here, not at every shape change. The
            // frame loses its background too: a part of it the window does
            // not cover for a moment (the window manager copies the
            // window's shape onto it when it hears of a change, at a time of
            // its choosing) keeps what was drawn there, and is never cleared
            // to black, which a later shape would show where it grows until
            // the frame is put on it.
            self->m_wm_frame = x11::window_frame(GTK_WINDOW(widget));
            if (self->m_wm_frame) {
                auto* gdk_display = gdk_window_get_display(gdk_window);
                gdk_x11_display_error_trap_push(gdk_display);
                XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), ::Window(self->m_wm_frame->xid), None);
                gdk_x11_display_error_trap_pop_ignored(gdk_display);
            }
        }
        if (self->on_map)
            self->on_map();
    });
    return FALSE;
}

void OverlayWindow::composited_cb(GdkScreen*, gpointer user_data)
{
    auto* self = static_cast<OverlayWindow*>(user_data);
    guarded((self->m_name + "'s shape").c_str(), [&] {
        if (self->on_composited_changed)
            self->on_composited_changed();
    });
}

}
