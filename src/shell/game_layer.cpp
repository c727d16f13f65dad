#include "shell/game_layer.hpp"

#include "platform/macos_window.hpp"
#include "platform/x11_window.hpp"
#include "shell/callback_guard.hpp"
#include "shell/carried_move.hpp"
#include "shell/game_shape.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirevan::shell {

namespace {

bool same_rect(GdkRectangle const& a, GdkRectangle const& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}

GameLayer::GameLayer(GtkWindow* above)
    : m_overlay(OverlayWindow::Kind::Stacked, "Mirevan Game", "the game window")
    , m_above(above)
{
    m_overlay.on_draw = [this](cairo_t* cr) { draw(cr); };
    m_overlay.on_realize = [this] { realized(); };
    m_overlay.on_map = [this] { mapped(); };
    m_overlay.on_unrealize = [this] {
        if (auto* gdk_window = gtk_widget_get_window(m_overlay.widget()))
            gdk_window_remove_filter(gdk_window, expose_filter_cb, this);
    };
    m_overlay.on_composited_changed = [this] { composited_changed(); };
    // Before GtkWindow's own handler: that one stops the signal when only
    // the place changed (a move keeps the size), so a handler run after it
    // would see a resize but never a move.
    if (m_above)
        g_signal_connect(m_above, "configure-event", G_CALLBACK(pet_configure_cb), this);
    (void)macos_window::configure_pal_panel(window());
}

GameLayer::~GameLayer()
{
    if (m_overlay.realized())
        gdk_window_remove_filter(gtk_widget_get_window(m_overlay.widget()), expose_filter_cb, this);
    stop_waking();
    if (m_above)
        g_signal_handlers_disconnect_by_data(m_above, this);
}

void GameLayer::realized()
{
    // The layer draws what the X server asks for itself (see
    // expose_filter_cb).
    if (auto* gdk_window = m_overlay.x11_window())
        gdk_window_add_filter(gdk_window, expose_filter_cb, this);
    // Without a compositor nothing shows before the first frame's shape.
    m_shape.reset();
    if (!m_overlay.composited()) {
        auto* empty = cairo_region_create();
        m_overlay.set_shape(empty);
        cairo_region_destroy(empty);
        m_shape.emplace();
    }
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
        int const scale = self->m_overlay.scale();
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

// The window manager raises a window it maps to the top of its layer,
// which may come after the restack asked for at the show: the game goes
// under the pet again once it is mapped.
void GameLayer::mapped() { keep_below_pet(); }

// The game goes right under the pet, so the pet stays above its game and
// the menus and the guide stay above both.
void GameLayer::keep_below_pet()
{
    if (m_above && gtk_widget_get_realized(GTK_WIDGET(m_above)))
        gdk_window_restack(gtk_widget_get_window(m_overlay.widget()), gtk_widget_get_window(GTK_WIDGET(m_above)), FALSE);
}

// The pet's window moved (the page's step or the shell's carried move): a
// bubble follows it at the next frame.
gboolean GameLayer::pet_configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer user_data)
{
    guarded("following the pet", [&] {
        auto* self = static_cast<GameLayer*>(user_data);
        self->m_pet_place = std::pair { event->x, event->y };
        if (self->m_pieces.has_bubble() && self->m_shown) {
            self->m_next_change = 0;
            self->wake();
        }
    });
    return FALSE;
}

void GameLayer::composited_changed()
{
    m_shape.reset();
    if (m_overlay.composited())
        m_overlay.set_shape(nullptr);
    tick();
    wake();
}

void GameLayer::show(desktop::GameScene const& scene)
{
    gint64 const now = g_get_monotonic_time();
    if (!scene.visible) {
        m_pieces.clear(scene, now);
        m_drawn.clear();
        m_current.clear();
        m_next.clear();
        stop_waking();
        if (m_shown)
            m_overlay.hide();
        m_shown = false;
        return;
    }
    auto const field_changed = m_pieces.take(scene, now, m_overlay.composited());
    // The pet's place is read once; its moves are followed from then on.
    if (m_pieces.has_bubble() && !m_pet_place && m_above) {
        gint x = 0, y = 0;
        gtk_window_get_position(m_above, &x, &y);
        m_pet_place = std::pair { x, y };
    }

    GdkRectangle const frame { int(std::floor(scene.field.x)), int(std::floor(scene.field.y)), std::max(1, int(std::ceil(scene.field.width))), std::max(1, int(std::ceil(scene.field.height))) };
    if (field_changed || !same_rect(frame, m_frame)) {
        m_frame = frame;
        gtk_window_move(window(), frame.x, frame.y);
        gtk_window_resize(window(), frame.width, frame.height);
        m_drawn.clear();
        if (m_overlay.realized())
            gdk_window_invalidate_rect(gtk_widget_get_window(m_overlay.widget()), nullptr, FALSE);
    }
    m_pieces.place_still(m_frame.x, m_frame.y);
    if (!m_shown) {
        m_overlay.show();
        (void)macos_window::configure_pal_panel(window());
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
    if (m_overlay.ticking() || !m_shown)
        return;
    m_overlay.tick_every_frame([this] {
        tick();
        if (m_shown && m_next_change <= g_get_monotonic_time() + frame_us)
            return;
        // Sleeps until the next change, or for good.
        m_overlay.stop_ticking();
        wake();
    });
}

void GameLayer::stop_waking()
{
    m_overlay.stop_ticking();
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
    m_next_change = m_pieces.pieces_at(std::max(g_get_monotonic_time(), at), { m_frame.x, m_frame.y, m_overlay.scale(), m_overlay.composited(), m_pet_place }, m_next);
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
        auto const look = game_piece_look(piece);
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
    if (m_overlay.composited())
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
    auto* gdk_window = m_overlay.x11_window();
    if (rects.empty() || !gdk_window) {
        update_shape(m_current);
        if (auto* any = gtk_widget_get_window(m_overlay.widget()))
            for (auto const& rect : rects)
                gdk_window_invalidate_rect(any, &rect, FALSE);
        return;
    }
    int const scale = std::max(1, gdk_window_get_scale_factor(gdk_window));
    // The changed rectangles inside the window, those that touch joined.
    std::vector<PixelRect> changed;
    changed.reserve(rects.size());
    for (auto const& rect : rects)
        changed.push_back({ rect.x, rect.y, rect.width, rect.height });
    auto const joined = join_touching(changed, { 0, 0, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window) });
    auto compose = [&](PixelRect const& rect, cairo_surface_t* image, bool clear) {
        // None when cairo could not make the image (it then draws nothing).
        auto* pixels = cairo_image_surface_get_data(image);
        int const stride = cairo_image_surface_get_stride(image);
        if (pixels && scale == 1 && fill_game_pieces_plainly(m_current, pixels, stride, rect)) {
            cairo_surface_mark_dirty(image);
            return;
        }
        if (!clear && pixels)
            std::memset(pixels, 0, std::size_t(stride) * std::size_t(rect.height * scale));
        auto* icr = cairo_create(image);
        cairo_translate(icr, -rect.x, -rect.y);
        cairo_rectangle(icr, rect.x, rect.y, rect.width, rect.height);
        cairo_clip(icr);
        paint_game_pieces(icr, m_current);
        cairo_destroy(icr);
        cairo_surface_flush(image);
    };
    // The frame's shape goes between its images being composed and put.
    auto shape = [&] {
        if (auto const shaped = update_shape(m_current)) {
            std::vector<GdkRectangle> drawn;
            drawn.reserve(joined.size());
            for (auto const& rect : joined)
                drawn.push_back({ rect.x, rect.y, rect.width, rect.height });
            m_last_shaped = Shaped { *shaped, std::move(drawn) };
        }
    };
    m_overlay.put(joined, compose, shape);
}

// Without a compositor the window shows only its shape: where the frame's
// solid pieces are. It is set before the frame is put on the window (see
// tick), so it never shows a pixel of the frame that a piece does not cover.
std::optional<GameLayer::Requests> GameLayer::update_shape(std::vector<Drawn> const& pieces)
{
    auto* gdk_window = m_overlay.x11_window();
    if (m_overlay.composited() || !gdk_window)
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
    int const scale = x11::window_scale(window());
    auto in_pixels = [&](std::vector<cairo_rectangle_int_t> const& points) {
        auto* region = cairo_region_create_rectangles(points.data(), int(points.size()));
        auto* pixels = x11::points_to_pixels(region, scale);
        cairo_region_destroy(region);
        return pixels;
    };
    auto* region = in_pixels(bands);
    cairo_region_t* before = m_shape ? in_pixels(*m_shape) : nullptr;
    m_overlay.change_shape(before, region);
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

void GameLayer::draw(cairo_t* cr)
{
    // Whatever was in the repainted rectangles goes; the pieces in them are
    // drawn as the last frame placed them. Without a compositor the old
    // pixels stay: only the shape shows, and it leaves them once painted.
    if (m_overlay.composited()) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    paint_game_pieces(cr, m_current);
}

}
