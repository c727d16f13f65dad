#include "shell/hold_meter.hpp"

#include "platform/x11_window.hpp"
#include "shell/blur.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace mirevan::shell {

namespace {

// The stylesheet's meter: a box 198 points wide with 10/12 points of inner
// spacing, the label and the bar 10 points apart, the bar 8 points tall.
constexpr int box_width = 198;
constexpr int padding_x = 12;
constexpr int padding_y = 10;
constexpr int column_gap = 10;
constexpr double bar_height = 8;
constexpr double corner_radius = 14;
constexpr double label_font = 10;
// Room around the box for its glows (the wider one blurs 24 points) and
// for the entrance's rise, where the window blends.
constexpr int glow_margin = 28;

struct Glow {
    double blur;
    double red, green, blue, alpha;
};
constexpr Glow glows[] = {
    { 18, 255, 224, 80, 0.28 },
    { 24, 37, 244, 255, 0.2 },
};

double monotonic_ms() { return double(g_get_monotonic_time()) / 1000; }

void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    radius = std::min({ radius, width / 2, height / 2 });
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

GObjectPtr<PangoLayout> label_layout(cairo_t* cr)
{
    auto owned = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    auto* layout = owned.get();
    auto* font = pango_font_description_from_string("Inter, Noto Sans, Sans");
    pango_font_description_set_absolute_size(font, label_font * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_ULTRABOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    auto* attributes = pango_attr_list_new();
    // 0.14 em between letters.
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(int(std::lround(0.14 * label_font * PANGO_SCALE))));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_text(layout, "GAMES", -1);
    return owned;
}

}

HoldMeterWindow::HoldMeterWindow()
    : m_overlay(OverlayWindow::Kind::Popup, "Mirevan Hold Meter", "the hold meter")
{
    m_overlay.on_draw = [this](cairo_t* cr) { draw(cr); };
    m_overlay.on_realize = [this] { update_shape(); };
    m_overlay.on_composited_changed = [this] {
        m_glow.reset();
        fit_window();
        update_shape();
        gtk_widget_queue_draw(m_overlay.widget());
    };

    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    auto* cr = cairo_create(scratch.get());
    pango_layout_get_pixel_size(label_layout(cr).get(), &m_label_width, &m_label_height);
    cairo_destroy(cr);
    m_box_width = box_width;
    m_box_height = 2 * padding_y + std::max(m_label_height, int(bar_height));
    fit_window();
}

// With a compositor the window takes in the glows; without one it is the
// box alone.
int HoldMeterWindow::margin() const { return blends() ? glow_margin : 0; }

void HoldMeterWindow::fit_window()
{
    gtk_window_resize(m_overlay.window(), m_box_width + 2 * margin(), m_box_height + 2 * margin());
    if (m_meter.visible)
        gtk_window_move(m_overlay.window(), int(std::floor(m_meter.rect.x)) - margin(), int(std::floor(m_meter.rect.y)) - margin());
}

HoldMeterWindow::~HoldMeterWindow() = default;

bool HoldMeterWindow::blends() const { return m_overlay.blends(); }

void HoldMeterWindow::show(desktop::HoldMeter const& meter)
{
    auto* widget = m_overlay.widget();
    if (!meter.visible) {
        m_meter = meter;
        if (m_shown)
            m_overlay.hide();
        m_shown = false;
        return;
    }
    double const now = monotonic_ms();
    if (meter.complete && !(m_shown && m_meter.complete))
        m_completed_at = now;
    m_meter = meter;
    m_sent_at = now;
    fit_window();
    if (!m_shown) {
        m_shown_at = now;
        m_shown = true;
        update_shape();
        m_overlay.show();
        if (auto* gdk_window = gtk_widget_get_window(widget))
            gdk_window_raise(gdk_window);
    }
    gtk_widget_queue_draw(widget);
    if (!m_overlay.ticking() && animating(now)) {
        m_overlay.tick_every_frame([this] {
            gtk_widget_queue_draw(m_overlay.widget());
            // One more frame after the last change draws its end.
            if (!animating(monotonic_ms() - 20))
                m_overlay.stop_ticking();
        });
    }
}

bool HoldMeterWindow::animating(double now) const
{
    if (!m_shown)
        return false;
    bool const filling = !m_meter.complete && m_meter.full_in_ms > 0 && now - m_sent_at < m_meter.full_in_ms;
    bool const entering = blends() && now - m_shown_at < desktop::hold_meter_entrance_ms;
    bool const flashing = m_meter.complete && now - m_completed_at < desktop::hold_meter_flash_ms;
    return filling || entering || flashing;
}

// Without a compositor the window is the meter's box, its corners rounded
// to whole pixels; with one the window is whole and its clear parts blend.
void HoldMeterWindow::update_shape()
{
    if (!m_overlay.realized())
        return;
    if (blends()) {
        m_overlay.set_shape(nullptr);
        return;
    }
    // In the window's pixels: at a scale above 1 the corners' curve is
    // drawn finer than whole points.
    int const scale = x11::window_scale(m_overlay.window());
    SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A1, m_box_width * scale, m_box_height * scale));
    auto* cr = cairo_create(mask.get());
    cairo_scale(cr, scale, scale);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    rounded_rect(cr, 0, 0, m_box_width, m_box_height, corner_radius);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto* region = gdk_cairo_region_create_from_surface(mask.get());
    m_overlay.set_shape(region);
    cairo_region_destroy(region);
}

// The glows around the box, as CSS draws a box shadow: the box's shape
// blurred, outside the box only.
void HoldMeterWindow::ensure_glow()
{
    if (m_glow)
        return;
    int const margin = glow_margin;
    int const width = m_box_width + 2 * margin;
    int const height = m_box_height + 2 * margin;
    m_glow.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    auto* cr = cairo_create(m_glow.get());
    for (auto const& glow : glows) {
        SurfacePtr plane(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        auto* pcr = cairo_create(plane.get());
        rounded_rect(pcr, margin, margin, m_box_width, m_box_height, corner_radius);
        cairo_fill(pcr);
        cairo_destroy(pcr);
        cairo_surface_flush(plane.get());
        gaussian_blur(cairo_image_surface_get_data(plane.get()), width, height, cairo_image_surface_get_stride(plane.get()), glow.blur / 2);
        cairo_surface_mark_dirty(plane.get());
        cairo_set_source_rgba(cr, glow.red / 255, glow.green / 255, glow.blue / 255, glow.alpha);
        cairo_mask_surface(cr, plane.get(), 0, 0);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    rounded_rect(cr, margin, margin, m_box_width, m_box_height, corner_radius);
    cairo_fill(cr);
    cairo_destroy(cr);
}

void HoldMeterWindow::draw(cairo_t* cr)
{
    double const now = monotonic_ms();
    bool const solid = !blends();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (!m_shown)
        return;
    auto const look = solid ? desktop::HoldMeterLook {} : desktop::hold_meter_entrance(now - m_shown_at);
    cairo_push_group(cr);
    cairo_translate(cr, 0, look.dy);
    if (!solid) {
        ensure_glow();
        cairo_set_source_surface(cr, m_glow.get(), 0, 0);
        cairo_paint(cr);
    }

    // The box: a dark gradient along 135 degrees (from its top-left toward
    // its bottom-right corner), nearly opaque, drawn opaque when solid.
    double const x = margin(), y = margin(), width = m_box_width, height = m_box_height;
    double const alpha = solid ? 1 : 0.94;
    double const reach = (width + height) * M_SQRT1_2 / 2;
    double const cx = x + width / 2, cy = y + height / 2;
    auto* background = cairo_pattern_create_linear(cx - reach * M_SQRT1_2, cy - reach * M_SQRT1_2, cx + reach * M_SQRT1_2, cy + reach * M_SQRT1_2);
    cairo_pattern_add_color_stop_rgba(background, 0, 24 / 255.0, 20 / 255.0, 44 / 255.0, alpha);
    cairo_pattern_add_color_stop_rgba(background, 1, 16 / 255.0, 28 / 255.0, 52 / 255.0, alpha);
    // Solid, the box's edge pixels are the shape's: none half covered.
    if (solid)
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    rounded_rect(cr, x, y, width, height, corner_radius);
    cairo_set_source(cr, background);
    cairo_fill(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_pattern_destroy(background);

    // The label, centred in its row.
    cairo_move_to(cr, x + padding_x, cy - m_label_height / 2.0);
    cairo_set_source_rgb(cr, 255 / 255.0, 246 / 255.0, 196 / 255.0);
    pango_cairo_show_layout(cr, label_layout(cr).get());

    // The bar: its track, and the fill scaled from the left by the progress.
    double const bar_x = x + padding_x + m_label_width + column_gap;
    double const bar_width = std::max(1.0, x + width - padding_x - bar_x);
    double const bar_y = cy - bar_height / 2;
    rounded_rect(cr, bar_x, bar_y, bar_width, bar_height, bar_height / 2);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.14);
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    double const progress = std::clamp(desktop::hold_meter_progress(m_meter, now - m_sent_at), 0.0, 1.0);
    if (progress > 0) {
        cairo_translate(cr, bar_x, bar_y);
        cairo_scale(cr, progress, 1);
        auto* fill = cairo_pattern_create_linear(0, 0, bar_width, 0);
        cairo_pattern_add_color_stop_rgb(fill, 0, 0xff / 255.0, 0xe4 / 255.0, 0x5f / 255.0);
        cairo_pattern_add_color_stop_rgb(fill, 0.5, 0xff / 255.0, 0x4f / 255.0, 0xd8 / 255.0);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0x25 / 255.0, 0xf4 / 255.0, 0xff / 255.0);
        rounded_rect(cr, 0, 0, bar_width, bar_height, bar_height / 2);
        cairo_set_source(cr, fill);
        cairo_fill_preserve(cr);
        // The flash brightens the fill: each channel times the brightness,
        // the part above one added on top.
        double const brightness = m_meter.complete ? desktop::hold_meter_flash(now - m_completed_at) : 1;
        if (brightness > 1) {
            cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, brightness - 1);
        }
        cairo_new_path(cr);
        cairo_pattern_destroy(fill);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, look.opacity);
}

}
