#include "shell/game_layer.hpp"

#include "platform/macos_window.hpp"
#include "platform/x11_window.hpp"
#include "shell/bar_glow.hpp"
#include "shell/blur.hpp"
#include "shell/callback_guard.hpp"
#include "shell/carried_move.hpp"
#include "shell/placed_image.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <pango/pangocairo.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mirevan::shell {

using desktop::GameColour;
using desktop::GamePlatform;
using desktop::GameScoreboard;
using desktop::GameToken;
using desktop::TokenStyle;

namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

struct Rgba {
    double r, g, b, a;
};

constexpr Rgba hex(unsigned value, double alpha = 1)
{
    return { ((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, alpha };
}

constexpr Rgba rgb(int r, int g, int b, double alpha = 1) { return { r / 255.0, g / 255.0, b / 255.0, alpha }; }

Rgba from(GameColour const& c) { return { c.red, c.green, c.blue, c.alpha }; }

void set_source(cairo_t* cr, Rgba const& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// A CSS box-shadow without offset: the shape's alpha blurred with deviation
// blur / 2, in the colour. `shape` draws the path in image pixels.
struct Glow {
    double blur;
    Rgba colour;
};

template<typename Shape>
void paint_glows(cairo_t* cr, int width, int height, std::initializer_list<Glow> glows, Shape const& shape)
{
    for (auto const& glow : glows) {
        SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        auto* mcr = cairo_create(mask.get());
        shape(mcr);
        cairo_set_source_rgba(mcr, 0, 0, 0, 1);
        cairo_fill(mcr);
        cairo_destroy(mcr);
        cairo_surface_flush(mask.get());
        gaussian_blur_around(cairo_image_surface_get_data(mask.get()), width, height, cairo_image_surface_get_stride(mask.get()), glow.blur / 2);
        cairo_surface_mark_dirty(mask.get());
        set_source(cr, glow.colour);
        cairo_mask_surface(cr, mask.get(), 0, 0);
    }
}

// A CSS conic gradient inside the current clip, centred at (cx, cy): the
// stops evenly spaced, starting `from` degrees clockwise from the top.
void paint_conic(cairo_t* cr, double cx, double cy, double reach, double from, std::vector<Rgba> const& stops)
{
    constexpr int slices = 180;
    for (int i = 0; i < slices; ++i) {
        double const at = (i + 0.5) / slices * (stops.size() - 1);
        auto const index = std::min<std::size_t>(std::size_t(at), stops.size() - 2);
        double const part = at - double(index);
        auto const& a = stops[index];
        auto const& b = stops[index + 1];
        cairo_set_source_rgba(cr, a.r + (b.r - a.r) * part, a.g + (b.g - a.g) * part, a.b + (b.b - a.b) * part, a.a + (b.a - a.a) * part);
        // Clockwise from the top, in cairo's angles (clockwise from the right).
        double const start = (from + 360.0 * i / slices - 90) * std::numbers::pi / 180;
        double const end = (from + 360.0 * (i + 1) / slices - 90) * std::numbers::pi / 180 + 0.01;
        cairo_move_to(cr, cx, cy);
        cairo_arc(cr, cx, cy, reach, start, end);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void paint_radial(cairo_t* cr, double left, double top, double size, std::initializer_list<std::pair<double, Rgba>> stops)
{
    // circle at 35% 30%, out to the farthest corner.
    double const cx = left + size * 0.35;
    double const cy = top + size * 0.30;
    double const reach = std::hypot(size * 0.65, size * 0.70);
    auto* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, reach);
    for (auto const& [offset, c] : stops)
        cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
}

PangoLayout* text_layout(cairo_t* cr, std::string const& text, double size, PangoWeight weight, double letter_spacing = 0)
{
    auto* layout = pango_cairo_create_layout(cr);
    auto* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (letter_spacing != 0) {
        auto* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letter_spacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

// A token's rounding: a disc, or the boss's rounded square.
double token_corner(TokenStyle style, double radius) { return style == TokenStyle::Boss ? std::min(11.0, radius) : radius; }

// How far outside the token its glows reach.
double token_glow_reach(TokenStyle style)
{
    switch (style) {
    case TokenStyle::Rain:
        return 12;
    case TokenStyle::Boss:
        return 16;
    case TokenStyle::Basket:
        return 18;
    default:
        return 24;
    }
}

bool same_rect(GdkRectangle const& a, GdkRectangle const& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The rectangles a frame draws again: the changed ones inside the window,
// those that touch joined (see join_touching).
std::vector<GdkRectangle> joined_rects(std::vector<GdkRectangle> const& rects, GdkRectangle const& bounds)
{
    std::vector<PixelRect> boxes;
    boxes.reserve(rects.size());
    for (auto const& rect : rects)
        boxes.push_back({ rect.x, rect.y, rect.width, rect.height });
    std::vector<GdkRectangle> out;
    out.reserve(rects.size());
    for (auto const& box : join_touching(boxes, { bounds.x, bounds.y, bounds.width, bounds.height }))
        out.push_back({ box.x, box.y, box.width, box.height });
    return out;
}

// A rounded rectangle as whole-pixel bands that stay inside the curve and
// tile without gaps, for the window's shape: one band per pixel row of the
// corners (rows with the same span merged), one for the straight middle.
void add_rounded_bands(std::vector<cairo_rectangle_int_t>& out, double x, double y, double width, double height, double radius)
{
    double const r = std::max(0.0, std::min({ radius, width / 2, height / 2 }));
    int const top = int(std::ceil(y));
    int const bottom = int(std::floor(y + height));
    int start = -1, span_left = 0, span_right = 0;
    auto flush = [&](int end) {
        if (start >= 0 && span_right > span_left && end > start)
            out.push_back({ span_left, start, span_right - span_left, end - start });
        start = -1;
    };
    for (int row = top; row < bottom; ++row) {
        // The row's distance from the nearer straight part, at its outer edge.
        double const from_top = (y + r) - row;
        double const from_bottom = (row + 1) - (y + height - r);
        double const dy = std::max({ 0.0, from_top, from_bottom });
        double const inset = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
        int const left = int(std::ceil(x + inset));
        int const right = int(std::floor(x + width - inset));
        if (start >= 0 && left == span_left && right == span_right)
            continue;
        flush(row);
        if (right > left) {
            start = row;
            span_left = left;
            span_right = right;
        }
    }
    flush(bottom);
}

// A triangle as whole-pixel bands inside its edges, for the window's shape:
// each row takes the triangle's span at the row's narrower end, a point in
// from each side (its smoothed edge is partly transparent).
void add_triangle_bands(std::vector<cairo_rectangle_int_t>& out, desktop::GameBubbleTriangle const& t)
{
    double const depth = t.tip_y - t.base_y;
    if (std::abs(depth) < 1)
        return;
    int const top = int(std::ceil(std::min(t.base_y, t.tip_y)));
    int const bottom = int(std::floor(std::max(t.base_y, t.tip_y)));
    for (int row = top; row < bottom; ++row) {
        // The row's edge nearer the tip.
        double const edge = depth > 0 ? row + 1 : row;
        double const part = std::clamp((edge - t.base_y) / depth, 0.0, 1.0);
        int const left = int(std::ceil(t.left + (t.tip_x - t.left) * part + 1));
        int const right = int(std::floor(t.right + (t.tip_x - t.right) * part - 1));
        if (right > left)
            out.push_back({ left, row, right - left, 1 });
    }
}

void fill_triangle(cairo_t* cr, desktop::GameBubbleTriangle const& t)
{
    cairo_move_to(cr, t.left, t.base_y);
    cairo_line_to(cr, t.right, t.base_y);
    cairo_line_to(cr, t.tip_x, t.tip_y);
    cairo_close_path(cr);
    cairo_fill(cr);
}

}

// A piece drawn once, with its glow, and painted at its place.
struct GameLayer::Image {
    SurfacePtr surface;
    // Where the piece's anchor (a token's centre, a box's corner) lies in
    // the image.
    double anchor_x { 0 };
    double anchor_y { 0 };
};

// A clear image of the given size with its anchor where the piece's anchor goes.
std::unique_ptr<GameLayer::Image> GameLayer::blank_image(int width, int height, double anchor_x, double anchor_y)
{
    auto image = std::make_unique<Image>();
    image->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    image->anchor_x = anchor_x;
    image->anchor_y = anchor_y;
    return image;
}

// A piece as shown at one frame, in window pixels.
struct GameLayer::Drawn {
    // Made when the piece comes (with its scene or its bubble), shared by
    // every frame that shows it.
    std::shared_ptr<std::string const> key;
    Image const* image { nullptr };
    Image const* bright { nullptr };
    double x { 0 };
    double y { 0 };
    desktop::GameTokenPose pose;
    double opacity { 1 };
    GdkRectangle bounds {};
    // Where it is solid, for the window's shape (none: fading).
    bool solid { true };
    double shape_x { 0 }, shape_y { 0 }, shape_width { 0 }, shape_height { 0 }, shape_radius { 0 };
    // Drawn with its pose already in `image`, at whole device pixels: one
    // plain copy, and nothing to draw again while neither changes.
    bool posed { false };
    // Where its anchor lands (device pixels) and the steps its scale and
    // opacity are drawn at (see desktop::GamePieceLook).
    int device_x { 0 };
    int device_y { 0 };
    int scale_step { 0 };
    int opacity_step { 0 };
    // A triangle the shape takes too (the bubble's tail), in window points.
    std::optional<desktop::GameBubbleTriangle> tail;
};

namespace {

// A piece between two images (a caught token fading, a bubble coming and
// going) is drawn at opacities this far apart, too little to be seen.
constexpr double opacity_steps = 32;

// What a piece shows, to be told from what it showed.
desktop::GamePieceLook look_of(GdkRectangle const& bounds, int x, int y, void const* image, int scale_step, int opacity_step)
{
    return { { bounds.x, bounds.y, bounds.width, bounds.height }, x, y, reinterpret_cast<std::uintptr_t>(image), scale_step, opacity_step };
}

// Whether a piece with these bounds may draw inside the box from (x1, y1)
// to (x2, y2): the same test wherever the pieces are drawn, so a box filled
// plainly (see fill_plainly) holds what composing them would.
bool reaches(GdkRectangle const& bounds, double x1, double y1, double x2, double y2)
{
    return !(bounds.x > x2 || bounds.y > y2 || bounds.x + bounds.width < x1 || bounds.y + bounds.height < y1);
}

// The box of window points that holds an image whose anchor lands at
// device pixel (x, y).
GdkRectangle image_bounds(int x, int y, int scale, double anchor_x, double anchor_y, int width, int height)
{
    double const left = double(x) / scale - anchor_x;
    double const top = double(y) / scale - anchor_y;
    int const x0 = int(std::floor(left));
    int const y0 = int(std::floor(top));
    return { x0, y0, int(std::ceil(left + width)) - x0, int(std::ceil(top + height)) - y0 };
}

}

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
struct GameLayer::Target {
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

std::unique_ptr<GameLayer::Target> GameLayer::make_target(GdkWindow* gdk_window)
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
    if ((target->depth == 24 || target->depth == 32) && whole_words && xvisual->red_mask == 0xff0000 && xvisual->green_mask == 0xff00 && xvisual->blue_mask == 0xff) {
        target->gc = XCreateGC(target->display, target->window, 0, nullptr);
        target->can_share = XShmQueryExtension(target->display);
        return target;
    }
    int const scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
    target->cairo = cairo_xlib_surface_create(target->display, target->window, const_cast<Visual*>(xvisual), gdk_window_get_width(gdk_window) * scale,
        gdk_window_get_height(gdk_window) * scale);
    cairo_surface_set_device_scale(target->cairo, scale, scale);
    return target;
}

GameLayer::GameLayer(GtkWindow* above)
    : m_above(above)
{
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(m_window);
    gtk_window_set_title(m_window, "Mirevan Game");
    gtk_window_set_decorated(m_window, FALSE);
    gtk_window_set_resizable(m_window, TRUE);
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
    auto* screen = gtk_window_get_screen(m_window);
    if (auto* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
    // A normal window like the pet's: window managers keep a utility window
    // without a parent above every window of its application (openbox does),
    // which would put the game over the pet and the menus.
    gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_NORMAL);
    g_signal_connect(m_window, "draw", G_CALLBACK(draw_cb), this);
    g_signal_connect(m_window, "realize", G_CALLBACK(realize_cb), this);
    g_signal_connect(m_window, "unrealize", G_CALLBACK(unrealize_cb), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(map_event_cb), this);
    g_signal_connect(screen, "composited-changed", G_CALLBACK(composited_cb), this);
    // Before GtkWindow's own handler: that one stops the signal when only
    // the place changed (a move keeps the size), so a handler run after it
    // would see a resize but never a move.
    if (m_above)
        g_signal_connect(m_above, "configure-event", G_CALLBACK(pet_configure_cb), this);
    (void)macos_window::configure_pal_panel(m_window);
}

GameLayer::~GameLayer()
{
    if (gtk_widget_get_realized(GTK_WIDGET(m_window)))
        gdk_window_remove_filter(gtk_widget_get_window(GTK_WIDGET(m_window)), expose_filter_cb, this);
    drop_target();
    stop_waking();
    g_signal_handlers_disconnect_by_data(gtk_window_get_screen(m_window), this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_above)
        g_signal_handlers_disconnect_by_data(m_above, this);
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
}

void GameLayer::realize_cb(GtkWidget* widget, gpointer user_data)
{
    guarded("preparing the game window", [&] {
        auto* gdk_window = gtk_widget_get_window(widget);
        // The layer draws what the X server asks for itself (see
        // expose_filter_cb).
        if (GDK_IS_X11_WINDOW(gdk_window))
            gdk_window_add_filter(gdk_window, expose_filter_cb, user_data);
        // Clicks pass through everywhere: the pieces take none.
        auto* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, empty);
        // No background of its own: where the shape grows, nothing black is
        // drawn before the pieces.
        if (GDK_IS_X11_WINDOW(gdk_window))
            XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), None);
        // Without a compositor nothing shows before the first frame's shape.
        auto* self = static_cast<GameLayer*>(user_data);
        self->m_shape.reset();
        if (!gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
            x11::set_bounding_shape(GTK_WINDOW(widget), empty, x11::ShapeFrame::Yes);
            self->m_shape.emplace();
        }
        cairo_region_destroy(empty);
    });
}

void GameLayer::unrealize_cb(GtkWidget* widget, gpointer user_data)
{
    guarded("closing the game window", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        gdk_window_remove_filter(gtk_widget_get_window(widget), expose_filter_cb, self);
        self->drop_target();
        self->m_wm_frame.reset();
    });
}

void GameLayer::drop_target()
{
    m_target.reset();
}

// The parts of the window the X server shows anew (the window shown, a
// window over it moved away, the shape grown) are drawn from the pieces the
// layer holds, in their own small rectangles, instead of by GTK, which would
// paint their common box through a buffer as large.
GdkFilterReturn GameLayer::expose_filter_cb(GdkXEvent* xevent, GdkEvent*, gpointer user_data)
{
    auto const* event = static_cast<XEvent const*>(xevent);
    if (event->type != Expose)
        return GDK_FILTER_CONTINUE;
    return guarded("the game window's exposed part", GDK_FILTER_CONTINUE, [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        // In points, covering every pixel it touches.
        int const scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window)));
        int const x = event->xexpose.x / scale;
        int const y = event->xexpose.y / scale;
        GdkRectangle const rect { x, y, (event->xexpose.x + event->xexpose.width + scale - 1) / scale - x,
            (event->xexpose.y + event->xexpose.height + scale - 1) / scale - y };
        // Without a compositor every frame's shape change exposes what it
        // gains, which the frame put on the window right after it.
        if (!self->drawn_by_last_frame(rect, event->xexpose.serial))
            self->m_exposed.push_back(rect);
        // At once, as the last frame placed the pieces: without a
        // compositor a part the shape gains shows what was there until it
        // is drawn, and what was there may be another window's old pixels.
        if (event->xexpose.count == 0 && self->m_shown) {
            auto exposed = self->exposed_parts(self->m_current);
            self->paint_rects(std::move(exposed));
        }
        return GDK_FILTER_REMOVE;
    });
}

gboolean GameLayer::map_event_cb(GtkWidget* widget, GdkEvent*, gpointer user_data)
{
    guarded("showing the game window", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        // The window manager frames the window once it is shown and takes
        // the input shape from the change it is told of: the empty shape is
        // given again now, so its frame takes no clicks either.
        auto* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, nullptr);
        gtk_widget_input_shape_combine_region(widget, empty);
        cairo_region_destroy(empty);
        // GDK gives a shown window a background of its own: none, so that a
        // part the shape gains shows what was there until it is drawn, not
        // a transparent (black without a compositor) pixel.
        auto* gdk_window = gtk_widget_get_window(widget);
        if (!GDK_IS_X11_WINDOW(gdk_window))
            return;
        auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
        XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(gdk_window), None);
        // The frame the window manager put it in (a new one at every show)
        // is found once here, not at every shape change. The frame loses
        // its background too: a part of it the window does not cover for a
        // moment (the window manager copies the window's shape onto it when
        // it hears of a change, at a time of its choosing) keeps what was
        // drawn there, and is never cleared to black, which a later shape
        // would show where it grows until the frame is put on it.
        self->m_wm_frame = x11::window_frame(GTK_WINDOW(widget));
        if (self->m_wm_frame) {
            auto* gdk_display = gdk_window_get_display(gdk_window);
            gdk_x11_display_error_trap_push(gdk_display);
            XSetWindowBackgroundPixmap(display, ::Window(self->m_wm_frame->xid), None);
            gdk_x11_display_error_trap_pop_ignored(gdk_display);
        }
        // The window manager raises a window it maps to the top of its
        // layer, which may come after the restack asked for at the show: the
        // game goes under the pet again once it is mapped.
        self->keep_below_pet();
    });
    return FALSE;
}

// The game goes right under the pet, so the pet stays above its game and
// the menus and the guide stay above both.
void GameLayer::keep_below_pet()
{
    if (m_above && gtk_widget_get_realized(GTK_WIDGET(m_above)))
        gdk_window_restack(gtk_widget_get_window(GTK_WIDGET(m_window)), gtk_widget_get_window(GTK_WIDGET(m_above)), FALSE);
}

// The pet's window moved (the page's step or the shell's carried move): a
// bubble follows it at the next frame.
gboolean GameLayer::pet_configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer user_data)
{
    guarded("following the pet", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        self->m_pet_place = std::pair { event->x, event->y };
        if (self->m_bubble && self->m_shown) {
            self->m_next_change = 0;
            self->wake();
        }
    });
    return FALSE;
}

void GameLayer::composited_cb(GdkScreen*, gpointer user_data)
{
    guarded("the game window's shape", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        self->m_shape.reset();
        if (gdk_screen_is_composited(gtk_window_get_screen(self->m_window)))
            x11::set_bounding_shape(self->m_window, nullptr, x11::ShapeFrame::Yes);
        self->tick();
        self->wake();
    });
}

void GameLayer::show(desktop::GameScene const& scene)
{
    gint64 const now = g_get_monotonic_time();
    if (!scene.visible) {
        m_scene = scene;
        m_fading.clear();
        m_drawn.clear();
        m_current.clear();
        m_next.clear();
        m_still_below.clear();
        m_still_above.clear();
        m_loop_started.clear();
        m_token_entries.clear();
        take_bubble(std::nullopt, now);
        m_bar_images.clear();
        m_bar_fills.clear();
        m_bubble_looks.clear();
        stop_waking();
        if (m_shown)
            gtk_widget_hide(GTK_WIDGET(m_window));
        m_shown = false;
        // The window manager lets go of a hidden window with its frame.
        m_wm_frame.reset();
        return;
    }
    // Tokens caught since the last scene fade out where they stood.
    if (m_scene.visible) {
        double const since = double(now - m_received) / 1000;
        for (auto const& old : m_scene.tokens) {
            if (old.collected)
                continue;
            auto const next = std::find_if(scene.tokens.begin(), scene.tokens.end(), [&](auto const& t) { return t.id == old.id; });
            if (next != scene.tokens.end() && next->collected)
                m_fading.push_back({ old, desktop::game_token_place(old, m_scene.time_ms, since), now,
                    std::make_shared<std::string const>("fading:" + old.id + ":" + std::to_string(now)) });
        }
    }
    std::map<std::string, gint64> loops;
    m_token_entries.clear();
    m_token_entries.reserve(scene.tokens.size());
    for (auto const& token : scene.tokens) {
        auto it = m_loop_started.find(token.id);
        auto const started = loops[token.id] = it != m_loop_started.end() ? it->second : now;
        m_token_entries.push_back({ std::make_shared<std::string const>("token:" + token.id), started });
    }
    m_loop_started = std::move(loops);
    // A course or a scoreboard that changed is drawn anew where it was and
    // where it goes.
    auto const field_changed = !(m_scene.field == scene.field) || !m_scene.visible;
    m_scene = scene;
    m_received = now;
    take_bubble(scene.bubble, now);

    GdkRectangle const frame { int(std::floor(scene.field.x)), int(std::floor(scene.field.y)), std::max(1, int(std::ceil(scene.field.width))), std::max(1, int(std::ceil(scene.field.height))) };
    if (field_changed || !same_rect(frame, m_frame)) {
        m_frame = frame;
        gtk_window_move(m_window, frame.x, frame.y);
        gtk_window_resize(m_window, frame.width, frame.height);
        m_drawn.clear();
        if (gtk_widget_get_realized(GTK_WIDGET(m_window)))
            gdk_window_invalidate_rect(gtk_widget_get_window(GTK_WIDGET(m_window)), nullptr, FALSE);
    }
    place_still_pieces();
    if (!m_shown) {
        gtk_widget_show(GTK_WIDGET(m_window));
        (void)macos_window::configure_pal_panel(m_window);
        keep_below_pet();
        m_shown = true;
    }
    tick();
    wake();
}

namespace {

// A change due within this time of now is drawn at the next frame.
constexpr gint64 frame_us = 1000000 / 60;

}

void GameLayer::ensure_ticking()
{
    if (m_wake)
        g_source_remove(m_wake);
    m_wake = 0;
    if (m_tick || !m_shown)
        return;
    m_tick = gtk_widget_add_tick_callback(GTK_WIDGET(m_window), tick_cb, this, nullptr);
}

void GameLayer::stop_waking()
{
    if (m_tick)
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_window), m_tick);
    m_tick = 0;
    if (m_wake)
        g_source_remove(m_wake);
    m_wake = 0;
}

// A token that stands still changes its look a few times a second (a step
// of its float or pulse), and nothing else may change between: the layer
// then sleeps until the next step instead of waking at every frame.
void GameLayer::wake()
{
    if (!m_shown || m_next_change == G_MAXINT64) {
        stop_waking();
        return;
    }
    gint64 const now = g_get_monotonic_time();
    if (m_next_change <= now + frame_us) {
        ensure_ticking();
        return;
    }
    stop_waking();
    // The carried pet's window move and this change wake the shell once
    // when they fall within a frame of each other (see wake_beside_step).
    auto const wake = wake_beside_step(m_next_change, carried_move_next_step(), now, frame_us);
    m_wake_due = wake.change ? std::optional<gint64>(m_next_change) : std::nullopt;
    auto const ms = guint(std::min<gint64>((wake.at - now + 999) / 1000, G_MAXINT32));
    auto* source = g_timeout_source_new(ms);
    g_source_set_ready_time(source, wake.at);
    g_source_set_callback(source, wake_cb, this, nullptr);
    m_wake = g_source_attach(source, nullptr);
    g_source_unref(source);
}

gboolean GameLayer::wake_cb(gpointer user_data)
{
    guarded("the game's next change", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        self->m_wake = 0;
        // A look at the carried move's step finds the change still ahead.
        if (self->m_wake_due)
            self->tick(*self->m_wake_due);
        self->wake();
    });
    return G_SOURCE_REMOVE;
}

gboolean GameLayer::tick_cb(GtkWidget*, GdkFrameClock*, gpointer user_data)
{
    return guarded("the game's next frame", gboolean(G_SOURCE_REMOVE), [&]() -> gboolean {
        auto* self = static_cast<GameLayer*>(user_data);
        self->tick();
        if (self->m_shown && self->m_next_change <= g_get_monotonic_time() + frame_us)
            return G_SOURCE_CONTINUE;
        // Sleeps until the next change, or for good.
        self->m_tick = 0;
        self->wake();
        return G_SOURCE_REMOVE;
    });
}

// Each frame: the pieces that moved or changed their look are drawn again
// where they were and where they are; nothing else is. Without a
// compositor the window takes the frame's shape first: the parts it gains
// show what was there until the frame is put on the window right after, and
// the parts it loses are gone before anything there is cleared.
void GameLayer::tick(gint64 at)
{
    if (!m_shown)
        return;
    // The frame's pieces go in the room the frame before last used, and
    // what was drawn is updated in place: a frame allocates nothing for the
    // pieces it had before.
    pieces_now(std::max(g_get_monotonic_time(), at), m_next);
    std::vector<GdkRectangle> damage = exposed_parts(m_next);
    damage.reserve(damage.size() + 2 * (m_next.size() + m_drawn.size()));
    std::vector<PixelRect> boxes;
    boxes.reserve(2);
    auto repaint = [&](std::optional<desktop::GamePieceLook> const& was, std::optional<desktop::GamePieceLook> const& now) {
        boxes.clear();
        desktop::game_piece_repaint(was, now, boxes);
        for (auto const& box : boxes)
            damage.push_back({ box.x, box.y, box.width, box.height });
    };
    unsigned const frame = ++m_frame_count;
    for (auto const& piece : m_next) {
        auto const look = look_of(piece.bounds, piece.device_x, piece.device_y, piece.image, piece.scale_step, piece.opacity_step);
        // Nothing while it shows the same pixels; else where it was and
        // where it is, joined when they touch.
        auto const old = m_drawn.find(*piece.key);
        if (old == m_drawn.end()) {
            repaint(std::nullopt, look);
            m_drawn.emplace(*piece.key, DrawnLook { look, frame });
        } else {
            repaint(old->second.look, look);
            old->second = { look, frame };
        }
    }
    // Pieces that are gone.
    for (auto it = m_drawn.begin(); it != m_drawn.end();) {
        if (it->second.frame == frame) {
            ++it;
            continue;
        }
        repaint(it->second.look, std::nullopt);
        it = m_drawn.erase(it);
    }
    std::swap(m_current, m_next);
    paint_rects(std::move(damage));
}

// The parts the X server asked to have drawn again, taken. Without a
// compositor only the shape shows, and it lies inside the pieces: an exposed
// part is drawn where it meets them. The server reports a shape change's
// many gained bands as their common box, which spans every moving piece;
// drawn whole, it was most of every frame.
std::vector<GdkRectangle> GameLayer::exposed_parts(std::vector<Drawn> const& pieces)
{
    auto exposed = std::move(m_exposed);
    m_exposed.clear();
    if (gdk_screen_is_composited(gtk_window_get_screen(m_window)))
        return exposed;
    std::vector<GdkRectangle> parts;
    for (auto const& rect : exposed) {
        for (auto const& piece : pieces) {
            GdkRectangle part;
            if (gdk_rectangle_intersect(&rect, &piece.bounds, &part))
                parts.push_back(part);
        }
    }
    return parts;
}

void GameLayer::paint_rects(std::vector<GdkRectangle> rects)
{
    auto* widget = GTK_WIDGET(m_window);
    auto* gdk_window = gtk_widget_get_window(widget);
    if (rects.empty() || !gtk_widget_get_realized(widget) || !GDK_IS_X11_WINDOW(gdk_window)) {
        update_shape(m_current);
        for (auto const& rect : rects)
            gdk_window_invalidate_rect(gdk_window, &rect, FALSE);
        return;
    }
    int const scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
    int const width = gdk_window_get_width(gdk_window);
    int const height = gdk_window_get_height(gdk_window);
    if (!m_target)
        m_target = make_target(gdk_window);
    if (m_target->cairo)
        cairo_xlib_surface_set_size(m_target->cairo, width * scale, height * scale);
    // Every rectangle is composed before the window changes: the shape and
    // the images then follow each other on the wire with nothing between.
    auto const joined = joined_rects(rects, { 0, 0, width, height });
    std::size_t bytes = 0;
    for (auto const& rect : joined)
        bytes += std::size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, rect.width * scale)) * std::size_t(rect.height * scale);
    unsigned char* shared = m_target->shared_memory(bytes);
    std::vector<std::pair<GdkRectangle, SurfacePtr>> images;
    images.reserve(joined.size());
    for (auto const& rect : joined) {
        SurfacePtr image;
        int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, rect.width * scale);
        if (shared) {
            image.reset(cairo_image_surface_create_for_data(shared, CAIRO_FORMAT_ARGB32, rect.width * scale, rect.height * scale, stride));
            shared += std::size_t(stride) * std::size_t(rect.height * scale);
        } else {
            image.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width * scale, rect.height * scale));
        }
        // None when cairo could not make the image (it then draws nothing).
        auto* pixels = cairo_image_surface_get_data(image.get());
        if (pixels && scale == 1 && fill_plainly(pixels, stride, rect)) {
            cairo_surface_mark_dirty(image.get());
        } else {
            // A new image surface is clear; the shared memory holds the
            // last frame's.
            if (shared && pixels)
                std::memset(pixels, 0, std::size_t(stride) * std::size_t(rect.height * scale));
            cairo_surface_set_device_scale(image.get(), scale, scale);
            auto* icr = cairo_create(image.get());
            cairo_translate(icr, -rect.x, -rect.y);
            cairo_rectangle(icr, rect.x, rect.y, rect.width, rect.height);
            cairo_clip(icr);
            paint_pieces(icr);
            cairo_destroy(icr);
            cairo_surface_flush(image.get());
        }
        images.emplace_back(rect, std::move(image));
    }
    if (auto const shaped = update_shape(m_current))
        m_last_shaped = Shaped { *shaped, joined };
    // Each rectangle at once: a compositor never sees it half drawn.
    if (m_target->gc) {
        for (std::size_t i = 0; i < images.size(); ++i)
            m_target->put(images[i].second.get(), images[i].first.x * scale, images[i].first.y * scale, i + 1 == images.size());
    } else {
        auto* cr = cairo_create(m_target->cairo);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        for (auto const& [rect, image] : images) {
            cairo_set_source_surface(cr, image.get(), rect.x, rect.y);
            cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(m_target->cairo);
    }
    gdk_display_flush(gdk_window_get_display(gdk_window));
}

// The platforms and the scoreboard where the scene puts them, drawn once
// for the scene: they stand still while it lasts.
void GameLayer::place_still_pieces()
{
    m_still_below.clear();
    m_still_above.clear();
    if (!m_scene.visible)
        return;
    double const ox = m_frame.x;
    double const oy = m_frame.y;
    // A still box at its world rectangle, on whole pixels: a plain copy
    // wherever a moving piece has it drawn again.
    auto place_box = [&](Drawn& piece, Image const& image, LogicalRect const& rect, double radius) {
        piece.image = &image;
        piece.x = std::round(rect.x - ox);
        piece.y = std::round(rect.y - oy);
        auto* surface = image.surface.get();
        piece.bounds = { int(std::floor(piece.x - image.anchor_x)), int(std::floor(piece.y - image.anchor_y)),
            cairo_image_surface_get_width(surface) + 2, cairo_image_surface_get_height(surface) + 2 };
        piece.shape_x = piece.x;
        piece.shape_y = piece.y;
        piece.shape_width = rect.width;
        piece.shape_height = rect.height;
        piece.shape_radius = radius;
    };
    int index = 0;
    for (auto const& platform : m_scene.platforms) {
        Drawn piece;
        // A platform that changes is another piece.
        piece.key = std::make_shared<std::string const>("platform:" + std::to_string(index++) + ":" + std::to_string(platform.rect.x) + ":"
            + std::to_string(platform.rect.y) + ":" + std::to_string(platform.rect.width));
        place_box(piece, platform_image(platform), platform.rect, platform.rect.height / 2);
        m_still_below.push_back(std::move(piece));
    }
    if (m_scene.scoreboard) {
        auto const& board = *m_scene.scoreboard;
        Drawn piece;
        piece.key = std::make_shared<std::string const>("scoreboard:" + board.label + "\n" + board.value + "\n" + board.hint);
        place_box(piece, scoreboard_image(board), board.rect, 16);
        m_still_above.push_back(std::move(piece));
    }
}

void GameLayer::pieces_now(gint64 now, std::vector<Drawn>& out)
{
    auto* self = this;
    out.clear();
    m_next_change = G_MAXINT64;
    if (!m_scene.visible)
        return;
    auto due = [&](gint64 at) { m_next_change = std::min(m_next_change, std::max(at, now)); };
    int const scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    double const ox = m_frame.x;
    double const oy = m_frame.y;
    out.insert(out.end(), m_still_below.begin(), m_still_below.end());
    double const since = double(now - m_received) / 1000;
    auto add_token = [&](GameToken const& token, desktop::GamePoint place, double loop_ms, double opacity, double grow,
                         std::shared_ptr<std::string const> const& key) {
        Drawn piece;
        piece.key = key;
        if (grow == 1 && opacity >= 1) {
            // Its look at the loop's step, its anchor on a whole device
            // pixel: nothing changes between two steps.
            int const steps = desktop::game_token_pose_steps(token.style, token.radius, scale);
            int const step = desktop::game_token_pose_step(token.style, steps, loop_ms);
            auto const pose = desktop::game_token_pose_at(token.style, double(step) / steps);
            piece.image = &self->posed_token_image(token, step, steps);
            piece.posed = true;
            piece.device_x = desktop::game_device_pixel(place.x - ox + pose.dx, scale);
            piece.device_y = desktop::game_device_pixel(place.y - oy + pose.dy, scale);
            piece.x = double(piece.device_x) / scale;
            piece.y = double(piece.device_y) / scale;
            auto* surface = piece.image->surface.get();
            piece.bounds = image_bounds(piece.device_x, piece.device_y, scale, piece.image->anchor_x, piece.image->anchor_y,
                cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
            // One that stands still changes at its loop's next step; one
            // that moves, at every frame.
            auto const& m = token.motion;
            if (m.vx == 0 && m.vy == 0 && m.sway_x.amplitude == 0 && m.sway_y.amplitude == 0) {
                auto& changes = self->m_step_changes[{ int(token.style), steps }];
                if (changes.empty())
                    changes = desktop::game_token_step_changes(token.style, steps);
                due(now + gint64(std::ceil(desktop::game_token_until_step_change(token.style, changes, loop_ms) * 1000)));
            } else {
                due(now);
            }
            double const rx = token.radius * pose.scale_x;
            double const ry = token.radius * pose.scale_y;
            piece.shape_x = piece.x - rx;
            piece.shape_y = piece.y - ry;
            piece.shape_width = 2 * rx;
            piece.shape_height = 2 * ry;
            // A turned box's corners reach past the upright one's: its shape
            // keeps inside the turned edge.
            piece.shape_radius = token_corner(token.style, token.radius) * std::min(pose.scale_x, pose.scale_y);
            if (token.style == TokenStyle::Boss && pose.rotation != 0) {
                double const inset = token.radius * std::sin(std::abs(pose.rotation) * std::numbers::pi / 180) * std::numbers::sqrt2;
                piece.shape_x += inset;
                piece.shape_y += inset;
                piece.shape_width -= 2 * inset;
                piece.shape_height -= 2 * inset;
            }
            out.push_back(std::move(piece));
            return;
        }
        due(now);
        piece.image = &self->token_image(token, false);
        if (token.style == TokenStyle::Boss)
            piece.bright = &self->token_image(token, true);
        auto* surface = piece.image->surface.get();
        double const reach = std::hypot(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)) / 2;
        // Grown in steps of a device pixel at the image's edge, faded in
        // steps too small to see.
        double const per_scale = reach * scale;
        piece.scale_step = int(std::lround(grow * per_scale));
        piece.opacity_step = int(std::lround(opacity * opacity_steps));
        grow = piece.scale_step / per_scale;
        opacity = piece.opacity_step / opacity_steps;
        piece.pose = desktop::game_token_pose(token.style, loop_ms);
        piece.pose.scale_x *= grow;
        piece.pose.scale_y *= grow;
        piece.opacity = opacity;
        piece.device_x = desktop::game_device_pixel(place.x - ox + piece.pose.dx, scale);
        piece.device_y = desktop::game_device_pixel(place.y - oy + piece.pose.dy, scale);
        piece.x = double(piece.device_x) / scale;
        piece.y = double(piece.device_y) / scale;
        double const half = reach * std::max(piece.pose.scale_x, piece.pose.scale_y);
        piece.bounds = { int(std::floor(piece.x - half)) - 1, int(std::floor(piece.y - half)) - 1, int(std::ceil(2 * half)) + 3, int(std::ceil(2 * half)) + 3 };
        piece.solid = opacity >= 1;
        double const rx = token.radius * piece.pose.scale_x;
        double const ry = token.radius * piece.pose.scale_y;
        piece.shape_x = piece.x - rx;
        piece.shape_y = piece.y - ry;
        piece.shape_width = 2 * rx;
        piece.shape_height = 2 * ry;
        piece.shape_radius = token_corner(token.style, token.radius) * std::min(piece.pose.scale_x, piece.pose.scale_y);
        out.push_back(std::move(piece));
    };
    for (std::size_t i = 0; i < m_scene.tokens.size() && i < m_token_entries.size(); ++i) {
        auto const& token = m_scene.tokens[i];
        if (token.collected)
            continue;
        auto const& entry = m_token_entries[i];
        double const loop_ms = double(now - entry.loop_started) / 1000;
        add_token(token, desktop::game_token_place(token, m_scene.time_ms, since), loop_ms, 1, 1, entry.key);
    }
    bool const composited = gdk_screen_is_composited(gtk_window_get_screen(m_window));
    for (auto it = self->m_fading.begin(); it != self->m_fading.end();) {
        double const part = double(now - it->started) / 1000 / desktop::game_token_fade_ms;
        // Without a compositor a caught token goes at once (a half-drawn
        // fade shows dark there).
        if (part >= 1 || !composited) {
            it = self->m_fading.erase(it);
            continue;
        }
        add_token(it->token, it->place, 0, 1 - part, 1 + 0.8 * part, it->key);
        ++it;
    }
    out.insert(out.end(), m_still_above.begin(), m_still_above.end());
    add_bubble(out, now);
}

// Without a compositor the window shows only its shape: where the frame's
// solid pieces are. It is set before the frame is put on the window (see
// tick), so it never shows a pixel of the frame that a piece does not cover.
std::optional<GameLayer::Requests> GameLayer::update_shape(std::vector<Drawn> const& pieces)
{
    auto* widget = GTK_WIDGET(m_window);
    auto* gdk_window = gtk_widget_get_window(widget);
    if (gdk_screen_is_composited(gtk_window_get_screen(m_window)) || !gtk_widget_get_realized(widget) || !GDK_IS_X11_WINDOW(gdk_window))
        return std::nullopt;
    std::vector<cairo_rectangle_int_t> bands;
    for (auto const& piece : pieces) {
        // A point inside the drawn edge: the edge's smoothed pixels are
        // partly transparent, and would show dark without a compositor.
        if (piece.solid)
            add_rounded_bands(bands, piece.shape_x + 1, piece.shape_y + 1, piece.shape_width - 2, piece.shape_height - 2, std::max(0.0, piece.shape_radius - 1));
        if (piece.tail)
            add_triangle_bands(bands, *piece.tail);
    }
    auto same = [](std::vector<cairo_rectangle_int_t> const& a, std::vector<cairo_rectangle_int_t> const& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto const& x, auto const& y) {
            return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height;
        });
    };
    if (m_shape && same(*m_shape, bands))
        return std::nullopt;
    auto* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Requests const requests { NextRequest(display), 0 };
    // GDK gives the window a background again on its own occasions: none,
    // so that what the shape gains shows what was there until it is drawn,
    // never a cleared (black) pixel.
    XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(gdk_window), None);
    // The bands are whole points, the shape the window's pixels.
    int const scale = x11::window_scale(m_window);
    auto in_pixels = [&](std::vector<cairo_rectangle_int_t> const& points) {
        auto* region = cairo_region_create_rectangles(points.data(), int(points.size()));
        auto* pixels = x11::points_to_pixels(region, scale);
        cairo_region_destroy(region);
        return pixels;
    };
    auto* region = in_pixels(bands);
    cairo_region_t* before = m_shape ? in_pixels(*m_shape) : nullptr;
    x11::change_bounding_shape(m_window, before, region, m_wm_frame ? &*m_wm_frame : nullptr);
    if (before)
        cairo_region_destroy(before);
    cairo_region_destroy(region);
    m_shape = std::move(bands);
    return Requests { requests.first, NextRequest(display) - 1 };
}

bool GameLayer::drawn_by_last_frame(GdkRectangle const& rect, unsigned long serial) const
{
    if (!m_last_shaped || serial < m_last_shaped->requests.first || serial > m_last_shaped->requests.last)
        return false;
    // What of it shows lies in the pieces (see exposed_parts); each such
    // part must lie in what the frame put.
    auto* drawn = cairo_region_create_rectangles(m_last_shaped->drawn.data(), int(m_last_shaped->drawn.size()));
    bool covered = true;
    for (auto const& piece : m_current) {
        GdkRectangle part;
        if (gdk_rectangle_intersect(&rect, &piece.bounds, &part) && cairo_region_contains_rectangle(drawn, &part) != CAIRO_REGION_OVERLAP_IN) {
            covered = false;
            break;
        }
    }
    cairo_region_destroy(drawn);
    return covered;
}

gboolean GameLayer::draw_cb(GtkWidget*, cairo_t* cr, gpointer user_data)
{
    return guarded("drawing the game", gboolean(FALSE), [&]() -> gboolean {
        static_cast<GameLayer*>(user_data)->draw(cr);
        return TRUE;
    });
}

void GameLayer::draw(cairo_t* cr)
{
    // Whatever was in the repainted rectangles goes; the pieces in them are
    // drawn as the last frame placed them. Without a compositor the old
    // pixels stay: only the shape shows, and it leaves them once painted.
    if (gdk_screen_is_composited(gtk_window_get_screen(m_window))) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    paint_pieces(cr);
}

void GameLayer::paint_pieces(cairo_t* cr)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // Drawn as the last frame placed them, where it asked for them.
    for (auto const& piece : m_current) {
        if (!reaches(piece.bounds, x1, y1, x2, y2))
            continue;
        if (piece.posed) {
            cairo_set_source_surface(cr, piece.image->surface.get(), piece.x - piece.image->anchor_x, piece.y - piece.image->anchor_y);
            cairo_paint(cr);
            continue;
        }
        cairo_save(cr);
        cairo_translate(cr, piece.x, piece.y);
        if (piece.pose.rotation != 0)
            cairo_rotate(cr, piece.pose.rotation * std::numbers::pi / 180);
        if (piece.pose.scale_x != 1 || piece.pose.scale_y != 1)
            cairo_scale(cr, piece.pose.scale_x, piece.pose.scale_y);
        double const bright = piece.bright ? std::clamp((piece.pose.brightness - 1) / 0.16, 0.0, 1.0) : 0;
        cairo_set_source_surface(cr, piece.image->surface.get(), -piece.image->anchor_x, -piece.image->anchor_y);
        cairo_paint_with_alpha(cr, piece.opacity * (1 - bright));
        if (bright > 0) {
            cairo_set_source_surface(cr, piece.bright->surface.get(), -piece.bright->anchor_x, -piece.bright->anchor_y);
            cairo_paint_with_alpha(cr, piece.opacity * bright);
        }
        cairo_restore(cr);
    }
}

bool GameLayer::fill_plainly(unsigned char* pixels, int stride, GdkRectangle const& rect) const
{
    Drawn const* only = nullptr;
    for (auto const& piece : m_current) {
        if (!reaches(piece.bounds, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height))
            continue;
        if (only || !piece.posed)
            return false;
        only = &piece;
    }
    if (!only) {
        std::memset(pixels, 0, std::size_t(stride) * std::size_t(rect.height));
        return true;
    }
    double const left = only->x - only->image->anchor_x;
    double const top = only->y - only->image->anchor_y;
    if (left != std::floor(left) || top != std::floor(top))
        return false;
    auto* surface = only->image->surface.get();
    fill_with_placed_image(pixels, rect.width, rect.height, stride, cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface), int(left) - rect.x, int(top) - rect.y);
    return true;
}

// The box of an image's pixels that show (at least one pixel).
PixelRect GameLayer::visible_box(Image const& image)
{
    auto* surface = image.surface.get();
    cairo_surface_flush(surface);
    // A glow's last rings, below 4 of 255, change the desktop under them by
    // at most 3 levels a channel, and took a fifth of a rain drop's box:
    // every pixel of the box is put and composed again at each move.
    constexpr std::uint32_t least_shown_alpha = 4;
    auto box = box_of_alpha_at_least(reinterpret_cast<std::uint32_t const*>(cairo_image_surface_get_data(surface)),
        cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface) / 4,
        least_shown_alpha);
    if (box.width == 0)
        box = { 0, 0, 1, 1 };
    return box;
}

// A box of an image in an image of its own, anchored at the same point.
std::unique_ptr<GameLayer::Image> GameLayer::cut_image(Image const& image, PixelRect const& box)
{
    auto cut = blank_image(box.width, box.height, image.anchor_x - box.x, image.anchor_y - box.y);
    auto* cr = cairo_create(cut->surface.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.surface.get(), -box.x, -box.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(cut->surface.get());
    return cut;
}

// A finished image, kept under its key for the next frames that show it.
GameLayer::Image const& GameLayer::keep_image(std::string const& key, std::unique_ptr<Image> image)
{
    // Cut to what shows: an image is drawn with margins its glows may
    // reach (and a turned look with room for any turn), and every pixel of
    // it is composed and put on the window each time the piece moves.
    auto const box = visible_box(*image);
    auto* surface = image->surface.get();
    if (box.width < cairo_image_surface_get_width(surface) || box.height < cairo_image_surface_get_height(surface))
        image = cut_image(*image, box);
    auto& stored = m_images[key];
    stored = std::move(image);
    return *stored;
}

GameLayer::Image const& GameLayer::token_image(GameToken const& token, bool bright)
{
    auto key = "token:" + std::to_string(int(token.style)) + ":" + std::to_string(token.radius) + ":" + token.label + (bright ? ":bright" : "");
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    double const r = token.radius;
    double const size = 2 * r;
    int const pad = int(std::ceil(token_glow_reach(token.style) * 1.6)) + 2;
    int const side = int(std::ceil(size)) + 2 * pad;
    auto image = blank_image(side, side, pad + r, pad + r);
    auto* cr = cairo_create(image->surface.get());
    double const corner = token_corner(token.style, r);
    auto shape = [&](cairo_t* c) { rounded_rect(c, pad, pad, size, size, corner); };
    switch (token.style) {
    case TokenStyle::Coin:
    case TokenStyle::Lure:
        paint_glows(cr, side, side, { { 14, rgb(255, 224, 80, 0.8) }, { 24, rgb(255, 79, 216, 0.45) } }, shape);
        break;
    case TokenStyle::Bell:
        paint_glows(cr, side, side, { { 14, rgb(69, 255, 148, 0.75) }, { 24, rgb(0, 184, 255, 0.45) } }, shape);
        break;
    case TokenStyle::Spark:
        paint_glows(cr, side, side, { { 14, rgb(255, 79, 216, 0.7) }, { 24, rgb(37, 244, 255, 0.45) } }, shape);
        break;
    case TokenStyle::Rain:
        paint_glows(cr, side, side, { { 12, rgb(124, 247, 255, 0.7) } }, shape);
        break;
    case TokenStyle::Boss:
        paint_glows(cr, side, side, { { 16, rgb(255, 93, 93, 0.75) } }, shape);
        break;
    case TokenStyle::Basket:
        paint_glows(cr, side, side, { { 18, rgb(255, 224, 80, 0.6) } }, shape);
        break;
    }
    // The fill, inside the shape.
    cairo_save(cr);
    shape(cr);
    cairo_clip(cr);
    switch (token.style) {
    case TokenStyle::Coin:
        paint_radial(cr, pad, pad, size, { { 0, hex(0xfff6a8) }, { 0.48, hex(0xffb23f) }, { 1, hex(0xff4fd8) } });
        break;
    case TokenStyle::Bell:
        paint_radial(cr, pad, pad, size, { { 0, hex(0xd6fff0) }, { 0.45, hex(0x45ffc4) }, { 0.75, hex(0x00b8ff) }, { 1, hex(0x2f68ff) } });
        break;
    case TokenStyle::Rain:
        paint_radial(cr, pad, pad, size, { { 0, hex(0xe4fff6) }, { 0.45, hex(0x7cf7d4) }, { 1, hex(0x2f8bff) } });
        break;
    case TokenStyle::Spark:
        paint_conic(cr, pad + r, pad + r, size, 30, { hex(0xffffff), hex(0xff4fd8), hex(0x25f4ff), hex(0xfff05a), hex(0xffffff) });
        break;
    case TokenStyle::Lure:
        paint_conic(cr, pad + r, pad + r, size, 0, { hex(0x25f4ff), hex(0xff4fd8), hex(0xfff05a), hex(0x25f4ff) });
        break;
    case TokenStyle::Boss: {
        // 135deg: from the top-left corner to the bottom-right one.
        auto* pattern = cairo_pattern_create_linear(pad, pad, pad + size, pad + size);
        cairo_pattern_add_color_stop_rgb(pattern, 0, 1, 0x3b / 255.0, 0x5c / 255.0);
        cairo_pattern_add_color_stop_rgb(pattern, 1, 1, 0xb0 / 255.0, 0x3a / 255.0);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
        break;
    }
    case TokenStyle::Basket: {
        // Stripes every 12 degrees, and an orange glow inside the ring.
        for (int i = 0; i < 30; ++i) {
            set_source(cr, i % 2 == 0 ? rgb(255, 255, 255, 0.22) : rgb(255, 122, 47, 0.18));
            double const a0 = (i * 12 - 90) * std::numbers::pi / 180;
            double const a1 = ((i + 1) * 12 - 90) * std::numbers::pi / 180;
            cairo_move_to(cr, pad + r, pad + r);
            cairo_arc(cr, pad + r, pad + r, size, a0, a1);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        SurfacePtr inner(cairo_image_surface_create(CAIRO_FORMAT_A8, side, side));
        auto* icr = cairo_create(inner.get());
        cairo_set_source_rgba(icr, 0, 0, 0, 1);
        cairo_paint(icr);
        cairo_set_operator(icr, CAIRO_OPERATOR_CLEAR);
        rounded_rect(icr, pad + 4, pad + 4, size - 8, size - 8, r - 4);
        cairo_fill(icr);
        cairo_destroy(icr);
        cairo_surface_flush(inner.get());
        gaussian_blur(cairo_image_surface_get_data(inner.get()), side, side, cairo_image_surface_get_stride(inner.get()), 7);
        cairo_surface_mark_dirty(inner.get());
        set_source(cr, rgb(255, 122, 47, 0.6));
        cairo_mask_surface(cr, inner.get(), 0, 0);
        break;
    }
    }
    cairo_restore(cr);
    // The border.
    double const border = token.style == TokenStyle::Basket ? 4 : 2;
    rounded_rect(cr, pad + border / 2, pad + border / 2, size - border, size - border, std::max(0.0, corner - border / 2));
    set_source(cr, token.style == TokenStyle::Basket ? hex(0xffe45f) : rgb(255, 255, 255, 0.92));
    cairo_set_line_width(cr, border);
    cairo_stroke(cr);
    if (!token.label.empty()) {
        double const font = token.style == TokenStyle::Basket ? 28 : token.style == TokenStyle::Rain ? 12 : token.style == TokenStyle::Boss ? 10 : 15;
        auto* layout = text_layout(cr, token.label, font, PANGO_WEIGHT_ULTRABOLD, token.style == TokenStyle::Boss ? 0.8 : 0);
        PangoRectangle ink {}, logical {};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        set_source(cr, token.style == TokenStyle::Basket ? hex(0x2a1a3a) : rgb(255, 255, 255));
        cairo_move_to(cr, pad + r - logical.width / 2.0 - logical.x, pad + r - logical.height / 2.0 - logical.y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    if (bright) {
        // brightness(1.16): the colours a sixth brighter.
        cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
        cairo_set_source_surface(cr, image->surface.get(), 0, 0);
        SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
        auto* ccr = cairo_create(copy.get());
        cairo_set_source_surface(ccr, image->surface.get(), 0, 0);
        cairo_paint(ccr);
        cairo_destroy(ccr);
        cairo_set_source_surface(cr, copy.get(), 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
        cairo_paint_with_alpha(cr, 0.16);
    }
    cairo_destroy(cr);
    return keep_image(key, std::move(image));
}

// A token turned and scaled to its look at one of its loop's steps (see
// game_token_pose_steps), its centre on a whole pixel.
GameLayer::Image const& GameLayer::posed_token_image(GameToken const& token, int step, int steps)
{
    // Asked for every token at every frame: found without writing its key.
    PoseKey pose_key { int(token.style), token.radius, steps, step, token.label };
    if (auto it = m_posed.find(pose_key); it != m_posed.end())
        return *it->second;
    auto key = "posed:" + std::to_string(int(token.style)) + ":" + std::to_string(token.radius) + ":" + token.label + ":" + std::to_string(step) + "/"
        + std::to_string(steps);
    if (auto it = m_images.find(key); it != m_images.end())
        return *(m_posed[std::move(pose_key)] = it->second.get());
    auto const& plain = token_image(token, false);
    Image const* bright_image = token.style == TokenStyle::Boss ? &token_image(token, true) : nullptr;
    auto const pose = desktop::game_token_pose_at(token.style, double(step) / steps);
    auto* base = plain.surface.get();
    double const half = std::hypot(cairo_image_surface_get_width(base), cairo_image_surface_get_height(base)) / 2 * std::max(pose.scale_x, pose.scale_y);
    int const anchor = int(std::ceil(half)) + 1;
    auto image = blank_image(2 * anchor, 2 * anchor, anchor, anchor);
    auto* cr = cairo_create(image->surface.get());
    cairo_translate(cr, anchor, anchor);
    if (pose.rotation != 0)
        cairo_rotate(cr, pose.rotation * std::numbers::pi / 180);
    cairo_scale(cr, pose.scale_x, pose.scale_y);
    double const bright = bright_image ? std::clamp((pose.brightness - 1) / 0.16, 0.0, 1.0) : 0;
    cairo_set_source_surface(cr, base, -plain.anchor_x, -plain.anchor_y);
    cairo_paint_with_alpha(cr, 1 - bright);
    if (bright > 0) {
        cairo_set_source_surface(cr, bright_image->surface.get(), -bright_image->anchor_x, -bright_image->anchor_y);
        cairo_paint_with_alpha(cr, bright);
    }
    cairo_destroy(cr);
    auto const& kept = keep_image(key, std::move(image));
    m_posed[std::move(pose_key)] = &kept;
    return kept;
}

GameLayer::Image const& GameLayer::platform_image(GamePlatform const& platform)
{
    auto const& c = platform;
    auto key = "platform:" + std::to_string(c.rect.width) + ":" + std::to_string(c.rect.height) + ":" + std::to_string(c.color_a.red) + std::to_string(c.color_a.green)
        + std::to_string(c.color_a.blue) + ":" + std::to_string(c.color_b.red) + std::to_string(c.color_b.green) + std::to_string(c.color_b.blue) + ":"
        + std::to_string(c.glow.red) + std::to_string(c.glow.green) + std::to_string(c.glow.blue) + std::to_string(c.glow.alpha);
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    double const w = platform.rect.width;
    double const h = platform.rect.height;
    int const pad = 30;
    int const width = int(std::ceil(w)) + 2 * pad;
    int const height = int(std::ceil(h)) + 2 * pad;
    auto image = blank_image(width, height, pad, pad);
    auto* cr = cairo_create(image->surface.get());
    auto bar = [&](cairo_t* x) { rounded_rect(x, pad, pad, w, h, h / 2); };
    // Its glow and a soft shadow 6 points below.
    paint_glows(cr, width, height, { { 18, from(platform.glow) } }, bar);
    paint_glows(cr, width, height, { { 12, rgb(10, 14, 40, 0.28) } }, [&](cairo_t* x) { rounded_rect(x, pad, pad + 6, w, h, h / 2); });
    // The blurred glow strip above it.
    paint_glows(cr, width, height, { { 10, from(platform.glow) } }, [&](cairo_t* x) { rounded_rect(x, pad + w * 0.06, pad - 8, w * 0.88, 6, 3); });
    cairo_save(cr);
    bar(cr);
    cairo_clip(cr);
    auto* across = cairo_pattern_create_linear(pad, 0, pad + w, 0);
    cairo_pattern_add_color_stop_rgba(across, 0, c.color_a.red, c.color_a.green, c.color_a.blue, c.color_a.alpha);
    cairo_pattern_add_color_stop_rgba(across, 1, c.color_b.red, c.color_b.green, c.color_b.blue, c.color_b.alpha);
    cairo_set_source(cr, across);
    cairo_paint(cr);
    cairo_pattern_destroy(across);
    // The glossy top.
    auto* gloss = cairo_pattern_create_linear(0, pad, 0, pad + h);
    cairo_pattern_add_color_stop_rgba(gloss, 0, 1, 1, 1, 0.86);
    cairo_pattern_add_color_stop_rgba(gloss, 0.34, 1, 1, 1, 0.16);
    cairo_pattern_add_color_stop_rgba(gloss, 0.35, 1, 1, 1, 0);
    cairo_set_source(cr, gloss);
    cairo_paint(cr);
    cairo_pattern_destroy(gloss);
    // The thin line near its bottom.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    cairo_rectangle(cr, pad + 10, pad + h - 4, std::max(0.0, w - 20), 1);
    cairo_fill(cr);
    cairo_restore(cr);
    rounded_rect(cr, pad + 0.5, pad + 0.5, w - 1, h - 1, h / 2 - 0.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return keep_image(key, std::move(image));
}

GameLayer::Image const& GameLayer::scoreboard_image(GameScoreboard const& board)
{
    auto key = "scoreboard:" + board.label + "\n" + board.value + "\n" + board.hint + "\n" + std::to_string(board.rect.width) + "x" + std::to_string(board.rect.height);
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    // Only the texts shown now are kept.
    for (auto it = m_images.begin(); it != m_images.end();)
        it = it->first.starts_with("scoreboard:") ? m_images.erase(it) : std::next(it);
    double const w = board.rect.width;
    double const h = board.rect.height;
    int const pad = 44;
    int const width = int(std::ceil(w)) + 2 * pad;
    int const height = int(std::ceil(h)) + 2 * pad;
    auto box = [&](cairo_t* x) { rounded_rect(x, pad, pad, w, h, 16); };
    // The box's glows change only with its size: made once, and copied
    // under each new score.
    if (!m_scoreboard_glow || m_scoreboard_glow_size != std::pair { w, h }) {
        m_scoreboard_glow = blank_image(width, height, pad, pad);
        auto* gcr = cairo_create(m_scoreboard_glow->surface.get());
        paint_glows(gcr, width, height, { { 20, rgb(37, 244, 255, 0.28) }, { 28, rgb(255, 79, 216, 0.22) } }, box);
        cairo_destroy(gcr);
        cairo_surface_flush(m_scoreboard_glow->surface.get());
        m_scoreboard_glow_size = { w, h };
        m_scoreboard_drawn = blank_image(width, height, pad, pad);
    }
    // Drawn in the same image at each score and cut from it: the glows'
    // copy below replaces every pixel of it. An image this size made anew
    // at each score paid the system for its fresh memory at the copy.
    auto const& drawn = *m_scoreboard_drawn;
    auto* cr = cairo_create(drawn.surface.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, m_scoreboard_glow->surface.get(), 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The gradient hairline border, then the dark panel inside it.
    auto* edge = cairo_pattern_create_linear(pad, pad, pad + w, pad + h * 0.6);
    cairo_pattern_add_color_stop_rgba(edge, 0, 37 / 255.0, 244 / 255.0, 1, 0.8);
    cairo_pattern_add_color_stop_rgba(edge, 1, 1, 79 / 255.0, 216 / 255.0, 0.8);
    box(cr);
    cairo_set_source(cr, edge);
    cairo_fill(cr);
    cairo_pattern_destroy(edge);
    auto* panel = cairo_pattern_create_linear(pad, pad, pad + w * 0.6, pad + h);
    cairo_pattern_add_color_stop_rgba(panel, 0, 22 / 255.0, 18 / 255.0, 54 / 255.0, 1);
    cairo_pattern_add_color_stop_rgba(panel, 1, 40 / 255.0, 16 / 255.0, 70 / 255.0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    rounded_rect(cr, pad + 1, pad + 1, w - 2, h - 2, 15);
    cairo_set_source(cr, panel);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_pattern_destroy(panel);

    auto upper = [](std::string text) {
        for (auto& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    auto* label = text_layout(cr, upper(board.label), 11, PANGO_WEIGHT_HEAVY, 11 * 0.14);
    auto* value = text_layout(cr, board.value, 26, PANGO_WEIGHT_HEAVY);
    auto* hint = text_layout(cr, board.hint, 11, PANGO_WEIGHT_NORMAL);
    pango_layout_set_width(hint, int((w - 32) * PANGO_SCALE));
    pango_layout_set_wrap(hint, PANGO_WRAP_WORD_CHAR);
    int lh = 0, vh = 0, hh = 0, unused = 0;
    pango_layout_get_pixel_size(label, &unused, &lh);
    pango_layout_get_pixel_size(value, &unused, &vh);
    pango_layout_get_pixel_size(hint, &unused, &hh);
    // The three lines 4 points apart, centred between the paddings (13 above, 12 below).
    double const content = lh + vh + hh + 8;
    double y = pad + 13 + std::max(0.0, (h - 25 - content) / 2);
    double const x = pad + 16;
    cairo_move_to(cr, x, y);
    set_source(cr, hex(0x7cf7ff));
    pango_cairo_show_layout(cr, label);
    y += lh + 4;
    // The value's glow.
    {
        SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        auto* mcr = cairo_create(mask.get());
        cairo_move_to(mcr, x, y);
        pango_cairo_show_layout(mcr, value);
        cairo_destroy(mcr);
        cairo_surface_flush(mask.get());
        gaussian_blur_around(cairo_image_surface_get_data(mask.get()), width, height, cairo_image_surface_get_stride(mask.get()), 5);
        cairo_surface_mark_dirty(mask.get());
        set_source(cr, rgb(37, 244, 255, 0.7));
        cairo_mask_surface(cr, mask.get(), 0, 0);
    }
    cairo_move_to(cr, x, y);
    set_source(cr, hex(0xf4f2ff));
    pango_cairo_show_layout(cr, value);
    y += vh + 4;
    cairo_move_to(cr, x, y);
    set_source(cr, hex(0xf4f2ff, 0.86));
    pango_cairo_show_layout(cr, hint);
    g_object_unref(label);
    g_object_unref(value);
    g_object_unref(hint);
    cairo_destroy(cr);
    return keep_image(key, cut_image(drawn, visible_box(drawn)));
}

}

namespace mirevan::shell {

namespace {

// The page's bubble font: the families its stylesheet names that a Linux
// desktop may have, bold, in pixels; the line height is the stylesheet's.
PangoLayout* bubble_text_layout(cairo_t* cr, desktop::GameBubble const& bubble, double width)
{
    auto* layout = pango_cairo_create_layout(cr);
    // Smoothed in grey without hinting, as the web view draws text.
    auto* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(options);
    auto* font = pango_font_description_new();
    pango_font_description_set_family(font, "Inter,system-ui,sans-serif");
    pango_font_description_set_absolute_size(font, bubble.text_size * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    // A word longer than the line breaks anywhere (overflow-wrap: anywhere).
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, bubble.text.c_str(), -1);
    return layout;
}

// How far the page's bubble lies lowered while it comes and goes.
constexpr double game_bubble_rise = 8;

bool same_bubble_look(desktop::GameBubble const& a, desktop::GameBubble const& b)
{
    return a.text == b.text && a.width == b.width && a.min_height == b.min_height && a.below == b.below && a.scale == b.scale && a.text_size == b.text_size
        && a.light == b.light;
}

}

void GameLayer::take_bubble(std::optional<desktop::GameBubble> const& bubble, gint64 now)
{
    if (!bubble) {
        m_bubble.reset();
        m_bubble_image = nullptr;
        m_bar_image = nullptr;
        m_bar_fill = -1;
        return;
    }
    bool const same = m_bubble && m_bubble->id == bubble->id;
    bool const same_look = same && same_bubble_look(*m_bubble, *bubble);
    // The same bubble keeps the countdown it began with.
    auto next = *bubble;
    if (same) {
        next.elapsed_ms = m_bubble->elapsed_ms;
    } else {
        // One that takes the place of a bubble shown changes its text in
        // place, as the page's does.
        bool const showing = m_bubble && desktop::game_bubble_progress(*m_bubble, double(now - m_bubble_received) / 1000) > 0;
        m_bubble_appears = !showing && gdk_screen_is_composited(gtk_window_get_screen(m_window));
        m_bubble_received = now;
        m_bubble_key = std::make_shared<std::string const>("bubble:" + std::to_string(bubble->id));
    }
    m_bubble = next;
    if (!same_look) {
        m_bubble_image = &bubble_look(next);
        m_bar_image = nullptr;
        m_bar_fill = -1;
    }
    // The pet's place is read once; its moves are followed from then on.
    if (!m_pet_place && m_above) {
        gint x = 0, y = 0;
        gtk_window_get_position(m_above, &x, &y);
        m_pet_place = std::pair { x, y };
    }
}

void GameLayer::add_bubble(std::vector<Drawn>& out, gint64 now)
{
    if (!m_bubble || !m_bubble_image || !m_pet_place)
        return;
    auto const& bubble = *m_bubble;
    double const since = double(now - m_bubble_received) / 1000;
    bool const composited = gdk_screen_is_composited(gtk_window_get_screen(m_window));
    auto const pose = desktop::game_bubble_pose(bubble, since, m_bubble_appears);
    // Without a compositor it goes in one step (a fade would show dark).
    if (pose.gone || (!composited && desktop::game_bubble_progress(bubble, since) <= 0)) {
        take_bubble(std::nullopt, now);
        return;
    }
    auto const& layout = m_bubble_layout;
    auto const* image = m_bubble_image;
    int const scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    // Both pieces are anchored at the edge the tail leaves from, the
    // middle of it, which is where the page's bubble grows from.
    double const left = std::round(m_pet_place->first + bubble.x - m_frame.x);
    double const top = std::round(m_pet_place->second + bubble.y - m_frame.y);
    double const origin_x = left + image->anchor_x;
    double const origin_y = top + (bubble.below ? 0 : std::ceil(layout.height));
    bool const moving = pose.opacity < 1 || pose.scale != 1 || pose.dy != 0;
    if (moving) {
        m_next_change = std::min(m_next_change, now);
    } else {
        // Still, it changes when the bar's fill loses a point, or when its
        // countdown ends.
        double const remaining_ms = bubble.duration_ms - bubble.elapsed_ms - since;
        int const fill = desktop::game_bubble_fill_width(bubble, layout, since);
        double until = remaining_ms;
        if (fill > 0 && layout.bar_width > 0)
            until = remaining_ms - (fill - 0.5) / layout.bar_width * bubble.duration_ms;
        m_next_change = std::min(m_next_change, now + gint64(std::ceil(std::max(1.0, until) * 1000)));
    }
    auto place = [&](Drawn& piece, Image const* shown) {
        piece.image = shown;
        auto* surface = shown->surface.get();
        piece.x = origin_x;
        piece.y = origin_y;
        piece.device_x = int(origin_x) * scale;
        piece.device_y = int(origin_y) * scale;
        piece.bounds = { int(piece.x - shown->anchor_x), int(piece.y - shown->anchor_y), cairo_image_surface_get_width(surface),
            cairo_image_surface_get_height(surface) };
        if (!moving) {
            piece.posed = true;
            return;
        }
        // Shrunk towards the anchor and lowered by at most 8 points, at
        // whole device pixels and in steps too small to see.
        piece.device_y = desktop::game_device_pixel(piece.y + pose.dy, scale);
        piece.y = double(piece.device_y) / scale;
        double const per_scale = std::hypot(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)) * scale;
        piece.scale_step = int(std::lround(pose.scale * per_scale));
        piece.opacity_step = int(std::lround(pose.opacity * opacity_steps));
        piece.pose.scale_x = piece.scale_step / per_scale;
        piece.pose.scale_y = piece.pose.scale_x;
        piece.opacity = piece.opacity_step / opacity_steps;
        piece.solid = false;
        piece.bounds.x -= 1;
        piece.bounds.width += 2;
        piece.bounds.height += int(std::ceil(game_bubble_rise)) + 1;
    };
    Drawn body;
    body.key = m_bubble_key;
    place(body, image);
    body.shape_x = left;
    body.shape_y = top;
    body.shape_width = layout.width;
    body.shape_height = layout.height;
    body.shape_radius = layout.radius;
    auto tail = layout.tail_outer;
    tail.left += left;
    tail.right += left;
    tail.tip_x += left;
    tail.base_y += top;
    tail.tip_y += top;
    body.tail = tail;
    out.push_back(std::move(body));
    // The bar: drawn again only when its fill changes by a whole point.
    int const fill = desktop::game_bubble_fill_width(bubble, layout, since);
    if (fill != m_bar_fill || !m_bar_image) {
        m_bar_image = &bar_image(fill, origin_x - (left + std::round(layout.bar_x)), origin_y - (top + std::round(layout.bar_y)));
        m_bar_fill = fill;
    }
    static auto const bar_key = std::make_shared<std::string const>("bubble-bar");
    Drawn bar;
    bar.key = bar_key;
    place(bar, m_bar_image);
    bar.solid = false;
    out.push_back(std::move(bar));
}

GameLayer::Image const& GameLayer::bubble_look(desktop::GameBubble const& bubble)
{
    auto& kept = m_bubble_looks[{ bubble.text, bubble.width, bubble.min_height, bubble.below, bubble.scale, bubble.text_size, bubble.light }];
    if (!kept.image) {
        kept.image = bubble_image(bubble);
        kept.layout = m_bubble_layout;
    }
    m_bubble_layout = kept.layout;
    return *kept.image;
}

std::unique_ptr<GameLayer::Image> GameLayer::bubble_image(desktop::GameBubble const& bubble)
{
    // Laid out first: the box is as tall as its lines need.
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    auto* measure = cairo_create(scratch.get());
    auto* text = bubble_text_layout(measure, bubble, std::max(1.0, bubble.width - 2 - 40 * bubble.scale));
    int const lines = pango_layout_get_line_count(text);
    cairo_destroy(measure);
    m_bubble_layout = desktop::game_bubble_layout(bubble, lines);
    auto const& layout = m_bubble_layout;
    double const s = bubble.scale;
    int const tail_room = int(std::ceil(13 * s)) + 1;
    int const width = int(std::ceil(layout.width));
    int const height = int(std::ceil(layout.height)) + tail_room;
    double const top = bubble.below ? tail_room : 0;
    auto image = blank_image(width, height, std::floor(layout.width / 2), top + (bubble.below ? 0 : std::ceil(layout.height)));
    auto* cr = cairo_create(image->surface.get());
    cairo_translate(cr, 0, top);
    double const w = layout.width;
    double const h = layout.height;
    // The background under the border, its gradients laid over the box
    // inside the border: a dark 135deg gradient, a magenta glow at
    // (92 %, 22 %) and a cyan one at (12 %, 10 %), each fading out at a
    // third of the way to the farthest corner.
    cairo_save(cr);
    rounded_rect(cr, 0, 0, w, h, layout.radius);
    cairo_clip(cr);
    double const iw = w - 2;
    double const ih = h - 2;
    {
        double const reach = (iw + ih) / std::numbers::sqrt2 / 2;
        double const cx = 1 + iw / 2;
        double const cy = 1 + ih / 2;
        auto* pattern = cairo_pattern_create_linear(cx - reach / std::numbers::sqrt2, cy - reach / std::numbers::sqrt2, cx + reach / std::numbers::sqrt2,
            cy + reach / std::numbers::sqrt2);
        cairo_pattern_add_color_stop_rgba(pattern, 0, 12 / 255.0, 18 / 255.0, 34 / 255.0, 0.92);
        cairo_pattern_add_color_stop_rgba(pattern, 1, 31 / 255.0, 25 / 255.0, 58 / 255.0, 0.9);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
    }
    auto glow = [&](double at_x, double at_y, Rgba colour, double stop) {
        double const cx = 1 + iw * at_x;
        double const cy = 1 + ih * at_y;
        double const reach = std::hypot(std::max(cx - 1, 1 + iw - cx), std::max(cy - 1, 1 + ih - cy));
        auto* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, reach);
        cairo_pattern_add_color_stop_rgba(pattern, 0, colour.r, colour.g, colour.b, colour.a);
        cairo_pattern_add_color_stop_rgba(pattern, stop, colour.r, colour.g, colour.b, 0);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
    };
    glow(0.92, 0.22, rgb(255, 92, 212, 0.32), 0.34);
    glow(0.12, 0.10, rgb(80, 226, 255, 0.38), 0.35);
    cairo_restore(cr);
    // The inside shadow: a light line along the top, inside the border.
    double const inner_radius = std::max(0.0, layout.radius - 1);
    cairo_save(cr);
    rounded_rect(cr, 1, 1, iw, ih, inner_radius);
    cairo_clip(cr);
    rounded_rect(cr, 1, 1, iw, ih, inner_radius);
    rounded_rect(cr, 1, 2, iw, ih, inner_radius);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, rgb(255, 255, 255, 0.48));
    cairo_fill(cr);
    cairo_restore(cr);
    // The border, in the appearance's colour.
    Rgba const border = bubble.light ? hex(0xffffff, 0xc7 / 255.0) : hex(0xffffff, 0x57 / 255.0);
    rounded_rect(cr, 0.5, 0.5, w - 1, h - 1, std::max(0.0, layout.radius - 0.5));
    set_source(cr, border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The text, each line in a box 1.35 times the font size tall with the
    // font's ascent and descent centred in it.
    {
        auto* shown = bubble_text_layout(cr, bubble, layout.text_width);
        auto* context = pango_layout_get_context(shown);
        auto* metrics = pango_context_get_metrics(context, pango_layout_get_font_description(shown), nullptr);
        double const ascent = std::round(double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE);
        double const descent = std::round(double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        set_source(cr, rgb(244, 250, 255, 0.96));
        auto* iter = pango_layout_get_iter(shown);
        int line = 0;
        do {
            auto* row = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical {};
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            double const baseline = layout.text_y + line * layout.line_height + (layout.line_height - ascent - descent) / 2 + ascent;
            cairo_move_to(cr, layout.text_x + double(logical.x) / PANGO_SCALE, baseline);
            pango_cairo_show_layout_line(cr, row);
            ++line;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        g_object_unref(shown);
    }
    g_object_unref(text);
    // The tail's outer triangle, the bar's empty track, then the tail's
    // inner triangle over the border.
    set_source(cr, border);
    fill_triangle(cr, layout.tail_outer);
    rounded_rect(cr, layout.bar_x, layout.bar_y, layout.bar_width, layout.bar_height, layout.bar_height / 2);
    set_source(cr, rgb(226, 242, 255, 0.14));
    cairo_fill(cr);
    set_source(cr, bubble.light ? rgb(248, 252, 255, 0.96) : rgb(16, 20, 40, 0.96));
    fill_triangle(cr, layout.tail_inner);
    cairo_destroy(cr);
    cairo_surface_flush(image->surface.get());
    return image;
}

GameLayer::Image const& GameLayer::bar_image(int fill, double anchor_x, double anchor_y)
{
    auto const& layout = m_bubble_layout;
    auto const placed = std::tuple { layout.bar_width, layout.bar_height, fill, anchor_x, anchor_y };
    if (auto const it = m_bar_images.find(placed); it != m_bar_images.end())
        return *it->second;
    auto& drawn = m_bar_fills[BarKey { layout.bar_width, layout.bar_height, fill }];
    if (!drawn) {
        int const width = std::max(1, int(std::ceil(layout.bar_width)));
        int const height = std::max(1, int(std::ceil(layout.bar_height)));
        drawn = blank_image(width, height, 0, 0);
        if (fill > 0) {
            if (!m_bar || !m_bar->fits(layout.bar_width, layout.bar_height))
                m_bar = std::make_unique<CountdownBar>(layout.bar_width, layout.bar_height);
            m_bar->draw(fill, drawn->surface.get());
            cairo_surface_flush(drawn->surface.get());
        }
    }
    // The same pixels wherever the bubble puts the bar.
    auto image = std::make_unique<Image>();
    image->surface.reset(cairo_surface_reference(drawn->surface.get()));
    image->anchor_x = anchor_x;
    image->anchor_y = anchor_y;
    return *(m_bar_images[placed] = std::move(image));
}

}
