#include "shell/marker_overlay.hpp"

#include "shell/blur.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/surface_ptr.hpp"

#include <gdk/gdkx.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mirevan::shell {

using surface_windows::MarkerLayout;
namespace osd = surface_windows;

namespace {

struct Colour {
    double r { 0 }, g { 0 }, b { 0 }, a { 1 };
};

// "#rrggbbaa" (or "#rrggbb") as the stylesheet writes the theme.
constexpr Colour css(char const (&text)[10])
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    auto byte = [&](int at) { return (digit(text[at]) * 16 + digit(text[at + 1])) / 255.0; };
    return { byte(1), byte(3), byte(5), byte(7) };
}

constexpr Colour css(char const (&text)[8])
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    auto byte = [&](int at) { return (digit(text[at]) * 16 + digit(text[at + 1])) / 255.0; };
    return { byte(1), byte(3), byte(5), 1 };
}

// An image `width` by `height` points, its pixels `scale` to a point: drawn
// on in points, and put on a window of the same scale pixel for pixel.
SurfacePtr scaled_image(cairo_format_t format, int width, int height, int scale)
{
    SurfacePtr image(cairo_image_surface_create(format, width * scale, height * scale));
    cairo_surface_set_device_scale(image.get(), scale, scale);
    return image;
}

// How many pixels a point of the image drawn on holds across.
int image_scale(cairo_t* cr)
{
    double x = 1, y = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &x, &y);
    return std::max(1, int(std::lround(x)));
}

void set_source(cairo_t* cr, Colour const& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

void circle(cairo_t* cr, double cx, double cy, double radius)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
}

void rounded(cairo_t* cr, LogicalRect const& r, double radius)
{
    double const k = std::max(0.0, std::min({ radius, r.width / 2, r.height / 2 }));
    double const right = r.x + r.width;
    double const bottom = r.y + r.height;
    double const pi = std::numbers::pi;
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - k, r.y + k, k, -pi / 2, 0);
    cairo_arc(cr, right - k, bottom - k, k, 0, pi / 2);
    cairo_arc(cr, r.x + k, bottom - k, k, pi / 2, pi);
    cairo_arc(cr, r.x + k, r.y + k, k, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// A CSS outer box-shadow: the shape's alpha, moved down by `dy` and blurred
// with a deviation of half the blur, in the colour, drawn only outside the
// shape (as CSS clips it). `shape` adds the shape's path in image points;
// the image is `width` by `height` points, at its own scale.
template<typename Shape>
void outer_shadow(cairo_t* cr, int width, int height, double dy, double blur, Colour const& colour, Shape const& shape)
{
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    int const scale = image_scale(cr);
    auto plane = scaled_image(CAIRO_FORMAT_A8, width, height, scale);
    auto* pcr = cairo_create(plane.get());
    cairo_set_matrix(pcr, &matrix);
    cairo_translate(pcr, 0, dy);
    shape(pcr);
    cairo_fill(pcr);
    cairo_destroy(pcr);
    cairo_surface_flush(plane.get());
    gaussian_blur(cairo_image_surface_get_data(plane.get()), width * scale, height * scale, cairo_image_surface_get_stride(plane.get()), blur / 2 * scale);
    cairo_surface_mark_dirty(plane.get());
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_set_matrix(cr, &matrix);
    shape(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_identity_matrix(cr);
    set_source(cr, colour);
    cairo_mask_surface(cr, plane.get(), 0, 0);
    cairo_restore(cr);
}

GObjectPtr<PangoLayout> text_layout(cairo_t* cr, std::string const& text, PangoWeight weight)
{
    auto owned = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    auto* layout = owned.get();
    // The pages' face when the desktop has it, then faces with Chinese.
    auto* font = pango_font_description_from_string("Inter, Noto Sans, Noto Sans CJK SC, Sans");
    pango_font_description_set_absolute_size(font, osd::marker_label_font * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), -1);
    return owned;
}

// The label's text: one line, its height the tight line of the pages (1.25).
std::pair<double, double> label_text_size(std::string const& text)
{
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    auto* cr = cairo_create(scratch.get());
    auto const layout = text_layout(cr, text, PANGO_WEIGHT_BOLD);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    cairo_destroy(cr);
    return { double(width), osd::marker_label_font * 1.25 };
}

// Draws the text centred on (cx, cy), cut with an ellipsis at `max_width`.
void centred_text(cairo_t* cr, std::string const& text, PangoWeight weight, double cx, double cy, double max_width, Colour const& colour)
{
    auto const owned = text_layout(cr, text, weight);
    auto* layout = owned.get();
    pango_layout_set_width(layout, int(max_width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    PangoRectangle ink {}, logical {};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    set_source(cr, colour);
    cairo_move_to(cr, cx - max_width / 2, cy - logical.height / 2.0 - logical.y);
    pango_cairo_show_layout(cr, layout);
}

// The image's pixels within the region (in the image's points, `scale`
// pixels to a point across), each opaque with its own colour, on a clear
// image: a desktop without a compositor shows a half-transparent pixel
// dark. The region holds the points whose centres lie in what is drawn, so
// at a scale above 1 a pixel at a point's edge may lie just outside it,
// with nothing or only a faint shadow drawn: a pixel less than half opaque
// takes the colour of its point's most opaque pixel, for the window's shape
// shows the whole point. Only the region's pixels are visited; written into
// `solid`, of the same size, which is clear.
void solid_within(cairo_surface_t* image, cairo_region_t const* region, int scale, cairo_surface_t* solid)
{
    cairo_surface_flush(image);
    int const width = cairo_image_surface_get_width(image);
    int const height = cairo_image_surface_get_height(image);
    cairo_surface_flush(solid);
    auto const* from = cairo_image_surface_get_data(image);
    auto* to = cairo_image_surface_get_data(solid);
    int const from_stride = cairo_image_surface_get_stride(image);
    int const to_stride = cairo_image_surface_get_stride(solid);
    auto source_at = [&](int x, int y) { return reinterpret_cast<uint32_t const*>(from + std::size_t(y) * from_stride)[x]; };
    auto opaque = [](uint32_t pixel) {
        unsigned const alpha = pixel >> 24;
        auto channel = [&](int shift) { return std::min(255u, (((pixel >> shift) & 0xff) * 255 + alpha / 2) / alpha); };
        return 0xff000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    };
    cairo_rectangle_int_t const bounds { 0, 0, width / scale, height / scale };
    auto* inside = cairo_region_copy(region);
    cairo_region_intersect_rectangle(inside, &bounds);
    for (int i = 0, count = cairo_region_num_rectangles(inside); i < count; ++i) {
        cairo_rectangle_int_t rect;
        cairo_region_get_rectangle(inside, i, &rect);
        for (int py = rect.y; py < rect.y + rect.height; ++py) {
            for (int px = rect.x; px < rect.x + rect.width; ++px) {
                // The point's most opaque pixel.
                uint32_t fullest = 0;
                for (int y = py * scale; y < (py + 1) * scale; ++y)
                    for (int x = px * scale; x < (px + 1) * scale; ++x)
                        if ((source_at(x, y) >> 24) > (fullest >> 24))
                            fullest = source_at(x, y);
                if ((fullest >> 24) == 0)
                    continue;
                for (int y = py * scale; y < (py + 1) * scale; ++y) {
                    auto* target = reinterpret_cast<uint32_t*>(to + std::size_t(y) * to_stride);
                    for (int x = px * scale; x < (px + 1) * scale; ++x) {
                        uint32_t const pixel = source_at(x, y);
                        target[x] = opaque((pixel >> 24) >= 128 ? pixel : fullest);
                    }
                }
            }
        }
    }
    cairo_region_destroy(inside);
    cairo_surface_mark_dirty(solid);
}

cairo_region_t* region_of(std::vector<PixelRect> const& rects)
{
    std::vector<cairo_rectangle_int_t> cells;
    cells.reserve(rects.size());
    for (auto const& rect : rects)
        cells.push_back({ rect.x, rect.y, rect.width, rect.height });
    return cairo_region_create_rectangles(cells.data(), int(cells.size()));
}

// The ring steps this often: its loop's movement is then smooth enough, at
// far fewer frames than the display's.
constexpr double ring_step_ms = osd::marker_ring_loop_ms / 44;

}

// The theme colours of the pages' two appearances.
struct MarkerOverlay::Theme {
    Colour primary;
    Colour primary_soft;
    Colour primary_glow;
    Colour line_strong;
    Colour surface_strong;
    Colour backdrop;
    Colour ink;

    static Theme of(std::string const& appearance)
    {
        if (appearance == "light")
            return { css("#007a9a"), css("#0092b833"), css("#0090b42e"), css("#425c765c"), css("#ffffffd1"), css("#f2f7fb"), css("#1d2a3a") };
        return { css("#7ee8fa"), css("#7ee8fa6b"), css("#45d6f047"), css("#ffffff6b"), css("#ffffff24"), css("#181a26"), css("#f4faff") };
    }
};

// One marker: its layout, when it appeared, and its still parts drawn once:
// the disc with its glow (it pops, so it is drawn apart), and the
// crosshair, the dot, the badge and the label over it.
struct MarkerOverlay::Marker {
    MarkerLayout layout;
    double appeared { 0 };
    SurfacePtr disc;
    double disc_half { 0 };
    SurfacePtr parts;
    // Where the ring was last drawn (its step), to repaint only on a change.
    long ring_step { -1 };
    bool popping { true };
};

MarkerOverlay::MarkerOverlay() = default;

MarkerOverlay::~MarkerOverlay()
{
    if (m_shape_region)
        cairo_region_destroy(m_shape_region);
}

void MarkerOverlay::ensure_window()
{
    if (m_overlay)
        return;
    m_overlay = std::make_unique<OverlayWindow>(OverlayWindow::Kind::Popup, "Mirevan Screen OSD", "the marker overlay");
    m_overlay->on_draw = [this](cairo_t* cr) { draw(cr); };
    // Without a compositor nothing shows before the first shape.
    m_overlay->on_realize = [this] {
        if (!blends()) {
            auto* empty = cairo_region_create();
            m_overlay->set_shape(empty);
            cairo_region_destroy(empty);
        }
    };
    m_overlay->on_composited_changed = [this] { composited_changed(); };
}

bool MarkerOverlay::blends() const { return m_overlay && m_overlay->blends(); }

double MarkerOverlay::now_ms() const { return double(g_get_monotonic_time()) / 1000; }

PixelRect MarkerOverlay::window_rect() const
{
    return { 0, 0, std::max(1, int(std::ceil(m_show.placement.width))), std::max(1, int(std::ceil(m_show.placement.height))) };
}

void MarkerOverlay::composited_changed()
{
    if (!m_shown)
        return;
    // Drawn anew for the other kind of desktop: the shape goes or comes,
    // the fade and the pop have no place without a compositor.
    m_overlay->drop_put_target();
    m_shape.clear();
    if (blends()) {
        m_overlay->set_shape(nullptr);
    } else {
        m_fade.set(1);
        update_shape();
    }
    put({ window_rect() }, now_ms());
}

std::unique_ptr<MarkerOverlay::Marker> MarkerOverlay::build_marker(MarkerLayout layout, double now)
{
    auto const& theme = *m_theme;
    auto marker = std::make_unique<Marker>();
    marker->appeared = now;
    double const x = layout.anchor_x;
    double const y = layout.anchor_y;
    double const radius = osd::marker_square / 2;

    // The disc, centred in its image: its glow outside it, the white ring
    // (1 point, 32 %), the soft fill and the 2-point border.
    double const half = radius + osd::marker_disc_glow_reach + 2;
    int const side = int(std::ceil(2 * half));
    marker->disc_half = side / 2.0;
    marker->disc = scaled_image(CAIRO_FORMAT_ARGB32, side, side, m_scale);
    {
        double const c = side / 2.0;
        auto* cr = cairo_create(marker->disc.get());
        outer_shadow(cr, side, side, 0, osd::marker_disc_glow_reach, theme.primary_glow, [&](cairo_t* p) { circle(p, c, c, radius); });
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        circle(cr, c, c, radius + 1);
        circle(cr, c, c, radius);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.32);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        circle(cr, c, c, radius);
        set_source(cr, theme.primary_soft);
        cairo_fill(cr);
        circle(cr, c, c, radius - osd::marker_disc_border / 2);
        set_source(cr, theme.primary);
        cairo_set_line_width(cr, osd::marker_disc_border);
        cairo_stroke(cr);
        cairo_destroy(cr);
    }

    // The parts over the disc, in an image over the marker's extent.
    auto const& extent = layout.extent;
    if (!extent.empty()) {
        marker->parts = scaled_image(CAIRO_FORMAT_ARGB32, extent.width, extent.height, m_scale);
        auto* cr = cairo_create(marker->parts.get());
        cairo_translate(cr, -extent.x, -extent.y);
        // The crosshair, whole pixels left of and above the point (as the
        // solid shape takes them), at 70 %.
        set_source(cr, theme.primary, 0.7);
        cairo_rectangle(cr, x - 1, y - radius, 1, osd::marker_square);
        cairo_rectangle(cr, x - radius, y - 1, osd::marker_square, 1);
        cairo_fill(cr);
        // The centre dot and its glow.
        double const dot = osd::marker_dot_diameter / 2;
        outer_shadow(cr, extent.width, extent.height, 0, 18, theme.primary, [&](cairo_t* p) { circle(p, x, y, dot); });
        circle(cr, x, y, dot);
        set_source(cr, theme.primary);
        cairo_fill(cr);
        // The badge: its shadow (0 2 8, black 35 %), the white ring (2
        // points, 55 %), the disc and its number.
        auto const& badge = layout.badge;
        double const bx = badge.x + badge.width / 2;
        double const by = badge.y + badge.height / 2;
        double const br = badge.width / 2;
        outer_shadow(cr, extent.width, extent.height, 2, 8, { 0, 0, 0, 0.35 }, [&](cairo_t* p) { circle(p, bx, by, br + 2); });
        circle(cr, bx, by, br + 2);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
        cairo_fill(cr);
        circle(cr, bx, by, br);
        set_source(cr, theme.primary);
        cairo_fill(cr);
        centred_text(cr, std::to_string(layout.n), PANGO_WEIGHT_HEAVY, bx, by, badge.width + 8, css("#0b1622"));
        // The label's pill: its shadow (0 12 28, black 20 %), the theme's
        // strong surface over its solid ground (readable over light and
        // dark windows alike), the strong line and the text.
        auto const& box = layout.label_box;
        outer_shadow(cr, extent.width, extent.height, osd::marker_label_shadow_offset, osd::marker_label_shadow_reach, { 0, 0, 0, 0.2 },
            [&](cairo_t* p) { rounded(p, box, osd::marker_label_radius); });
        rounded(cr, box, osd::marker_label_radius);
        set_source(cr, theme.backdrop);
        cairo_fill_preserve(cr);
        set_source(cr, theme.surface_strong);
        cairo_fill(cr);
        rounded(cr, { box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1 }, osd::marker_label_radius - 0.5);
        set_source(cr, theme.line_strong);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double const text_width = box.width - 2 * (osd::marker_label_padding_x + 1);
        centred_text(cr, layout.label, PANGO_WEIGHT_BOLD, box.x + box.width / 2, box.y + box.height / 2, std::max(1.0, text_width), theme.ink);
        cairo_destroy(cr);
        cairo_surface_flush(marker->parts.get());
    }
    marker->layout = std::move(layout);
    return marker;
}

// The ring `ms` after its marker appeared, on its steps. With animations
// turned off on the desktop (what the pages' reduced-motion preference
// follows) it stands still, whole, as the pages drew it then.
osd::MarkerLook MarkerOverlay::ring_at(double ms) const
{
    if (!m_ring_loops)
        return {};
    return osd::marker_ring_at(std::floor(ms / ring_step_ms) * ring_step_ms);
}

void MarkerOverlay::show(osd::MarkerOverlayShow const& show)
{
    ensure_window();
    double const now = now_ms();
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    m_ring_loops = animations;
    bool const moved = !m_shown || !(show.placement == m_show.placement);
    m_show = show;
    // Drawn at the monitor's scale: GDK gives every window of the display
    // the same whole number of pixels to a point.
    int const scale = m_overlay->scale();
    if (scale != m_scale) {
        m_scale = scale;
        m_overlay->drop_put_target();
    }
    m_theme = std::make_unique<Theme>(Theme::of(show.appearance));
    auto const window = window_rect();
    auto layouts = osd::layout_markers(show.payload, window, label_text_size);
    // The old markers' places are drawn again (cleared) with the new ones.
    std::vector<PixelRect> damage;
    for (auto const& marker : m_markers)
        damage.push_back(marker->layout.extent);
    m_markers.clear();
    for (auto& layout : layouts) {
        auto marker = build_marker(std::move(layout), now);
        damage.push_back(marker->layout.extent);
        m_markers.push_back(std::move(marker));
    }
    m_hide_at = now + double(show.payload.duration_ms);

    auto* widget = m_overlay->widget();
    if (moved) {
        gtk_window_move(m_overlay->window(), int(std::floor(show.placement.x)), int(std::floor(show.placement.y)));
        gtk_window_resize(m_overlay->window(), window.width, window.height);
        m_overlay->drop_put_target();
    }
    if (blends()) {
        if (m_fade.target() < 1 || !m_shown)
            m_fade.fade_in(now);
    } else {
        m_fade.set(1);
    }
    if (!m_shown) {
        // Without a compositor the shape says what shows: the new markers'
        // before the window maps. The rest of the window is drawn (cleared)
        // when the X server exposes it.
        if (gtk_widget_get_realized(widget) && !blends())
            update_shape();
        m_overlay->show();
        m_shown = true;
        if (auto* gdk_window = gtk_widget_get_window(widget))
            gdk_window_raise(gdk_window);
    }
    update_shape();
    put(damage, now);
    if (!m_overlay->ticking())
        m_overlay->tick_every_frame([this] { tick(); });
}

void MarkerOverlay::hide()
{
    if (!m_shown)
        return;
    if (!blends()) {
        finish_hiding();
        return;
    }
    double const now = now_ms();
    if (m_fade.target() > 0)
        m_fade.fade_out(now);
    m_hide_at = now;
}

void MarkerOverlay::finish_hiding()
{
    m_overlay->stop_ticking();
    m_markers.clear();
    m_shape.clear();
    m_overlay->hide();
    m_overlay->drop_put_target();
    m_fade.set(0);
    m_shown = false;
}

// Each frame: the display time's end starts the fade-out (or hides at once
// without a compositor); while the layer fades every marker is drawn
// again; otherwise only the squares of the rings that stepped and of the
// discs still popping.
void MarkerOverlay::tick()
{
    if (!m_shown)
        return;
    double const now = now_ms();
    bool const blending = blends();
    if (now >= m_hide_at && m_fade.target() > 0) {
        if (!blending) {
            finish_hiding();
            return;
        }
        m_fade.fade_out(now);
    }
    if (m_fade.target() == 0 && m_fade.settled_at(now)) {
        finish_hiding();
        return;
    }
    bool const fading = !m_fade.settled_at(now);
    std::vector<PixelRect> damage;
    bool ring_moved = false;
    for (auto& marker : m_markers) {
        long const step = m_ring_loops ? long((now - marker->appeared) / ring_step_ms) : 0;
        bool const popping = blending && now - marker->appeared < osd::marker_pop_ms + ring_step_ms;
        if (fading)
            damage.push_back(marker->layout.extent);
        else if (step != marker->ring_step || popping || marker->popping)
            damage.push_back(marker->layout.animated);
        ring_moved = ring_moved || step != marker->ring_step;
        marker->ring_step = step;
        marker->popping = popping;
    }
    if (!blending && ring_moved)
        update_shape();
    put(damage, now);
}

// The shape without a compositor: the solid parts of every marker, the
// ring as it is now.
void MarkerOverlay::update_shape()
{
    if (!m_overlay || blends() || !m_overlay->realized())
        return;
    double const now = now_ms();
    std::vector<PixelRect> rows;
    for (auto const& marker : m_markers) {
        double const ms = now - marker->appeared;
        auto part = osd::marker_solid_region(marker->layout, ring_at(ms), window_rect());
        rows.insert(rows.end(), part.begin(), part.end());
    }
    if (rows == m_shape && m_shape_region)
        return;
    auto* region = region_of(rows);
    // What the shape gains shows what was there until it is drawn right after.
    x11::drop_background(m_overlay->window());
    auto* pixels = x11::points_to_pixels(region, m_scale);
    m_overlay->set_shape(pixels);
    cairo_region_destroy(pixels);
    if (m_shape_region)
        cairo_region_destroy(m_shape_region);
    m_shape_region = region;
    m_shape = std::move(rows);
}

void MarkerOverlay::compose(PixelRect const& rect, double now, cairo_surface_t* into, bool clear)
{
    bool const blending = blends();
    // Without a compositor the markers are drawn first, then their solid
    // pixels copied.
    SurfacePtr drawn = blending ? nullptr : scaled_image(CAIRO_FORMAT_ARGB32, rect.width, rect.height, m_scale);
    auto* image = blending ? into : drawn.get();
    if (!clear) {
        cairo_surface_flush(into);
        std::memset(cairo_image_surface_get_data(into), 0, std::size_t(cairo_image_surface_get_stride(into)) * std::size_t(cairo_image_surface_get_height(into)));
        cairo_surface_mark_dirty(into);
    }
    auto* cr = cairo_create(image);
    cairo_translate(cr, -rect.x, -rect.y);
    double const opacity = blending ? std::clamp(m_fade.opacity_at(now), 0.0, 1.0) : 1.0;
    if (opacity < 1)
        cairo_push_group(cr);
    for (auto const& marker : m_markers) {
        auto const& layout = marker->layout;
        if (layout.extent.intersected(rect).empty())
            continue;
        double const ms = now - marker->appeared;
        double const x = layout.anchor_x;
        double const y = layout.anchor_y;
        // The ring, stepped; without a compositor drawn whole while it would
        // show at least half.
        auto const ring = ring_at(ms);
        if (blending || ring.opacity >= 0.5) {
            circle(cr, x, y, (osd::marker_ring_diameter / 2 - 0.5) * ring.scale);
            set_source(cr, m_theme->primary, blending ? ring.opacity : 1);
            cairo_set_line_width(cr, ring.scale);
            cairo_stroke(cr);
        }
        auto const pop = blending ? osd::marker_pop_at(ms) : osd::MarkerLook {};
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, pop.scale, pop.scale);
        cairo_set_source_surface(cr, marker->disc.get(), -marker->disc_half, -marker->disc_half);
        cairo_paint_with_alpha(cr, pop.opacity);
        cairo_restore(cr);
        if (marker->parts) {
            cairo_set_source_surface(cr, marker->parts.get(), layout.extent.x, layout.extent.y);
            cairo_paint(cr);
        }
    }
    if (opacity < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_destroy(cr);
    if (!blending) {
        auto* local = m_shape_region ? cairo_region_copy(m_shape_region) : cairo_region_create();
        cairo_region_translate(local, -rect.x, -rect.y);
        solid_within(image, local, m_scale, into);
        cairo_region_destroy(local);
        return;
    }
    cairo_surface_flush(image);
}

// Each rectangle composed in memory and put on the window whole: the X
// server sees small images, never a buffer as large as the monitor.
void MarkerOverlay::put(std::vector<PixelRect> const& rects, double now)
{
    if (!m_overlay)
        return;
    auto const window = window_rect();
    std::vector<PixelRect> inside;
    inside.reserve(rects.size());
    for (auto const& wanted : rects) {
        if (auto const rect = wanted.intersected(window); !rect.empty())
            inside.push_back(rect);
    }
    if (inside.empty())
        return;
    m_overlay->put(inside, [&](PixelRect const& rect, cairo_surface_t* image, bool clear) { compose(rect, now, image, clear); });
}

// What the X server asks to have drawn (the window mapped, uncovered):
// cleared, then the markers in it, each composed over its own extent only
// (the window covers a monitor).
void MarkerOverlay::draw(cairo_t* cr)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    PixelRect const clip { int(std::floor(x1)), int(std::floor(y1)), int(std::ceil(x2 - x1)) + 1, int(std::ceil(y2 - y1)) + 1 };
    double const now = now_ms();
    for (auto const& marker : m_markers) {
        auto const rect = marker->layout.extent.intersected(clip).intersected(window_rect());
        if (rect.empty())
            continue;
        auto image = scaled_image(CAIRO_FORMAT_ARGB32, rect.width, rect.height, m_scale);
        compose(rect, now, image.get(), true);
        cairo_set_source_surface(cr, image.get(), rect.x, rect.y);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_fill(cr);
    }
}

Json MarkerOverlay::describe() const
{
    Json markers = Json::array();
    for (auto const& marker : m_markers) {
        auto const& layout = marker->layout;
        Json entry = Json::object();
        entry["n"] = layout.n;
        entry["label"] = layout.label;
        entry["x"] = layout.anchor_x + m_show.placement.x;
        entry["y"] = layout.anchor_y + m_show.placement.y;
        entry["windowX"] = layout.anchor_x;
        entry["windowY"] = layout.anchor_y;
        entry["labelBox"] = { { "x", layout.label_box.x }, { "y", layout.label_box.y }, { "width", layout.label_box.width }, { "height", layout.label_box.height } };
        markers.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["visible"] = m_shown;
    unsigned long xid = 0;
    if (auto* gdk_window = m_overlay ? m_overlay->x11_window() : nullptr)
        xid = GDK_WINDOW_XID(gdk_window);
    out["xid"] = xid;
    out["frame"] = { { "x", m_show.placement.x }, { "y", m_show.placement.y }, { "width", m_show.placement.width }, { "height", m_show.placement.height } };
    out["blends"] = blends();
    out["opacity"] = m_shown ? std::clamp(m_fade.opacity_at(now_ms()), 0.0, 1.0) : 0.0;
    out["durationMs"] = m_show.payload.duration_ms;
    out["markers"] = std::move(markers);
    out["shapeRows"] = m_shape.size();
    out["scale"] = m_scale;
    return out;
}

}
