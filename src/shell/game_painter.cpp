/*
 * Draws the pieces of a desktop game with cairo and pango into off-screen images and hands out
 * references to cached ones, so a frame pays for drawing only when a look is new. A request first
 * searches a map by a key built from the look; on a miss it draws glows, fill, border and text in
 * that order, and tokens, platforms and scoreboards are then trimmed by keep_image. Posed tokens
 * are turned and scaled copies of the plain token image. Bubbles and their countdown bars live in
 * maps of their own, which forget_bubbles empties, ending the references given out from them.
 */
#include "shell/game_painter.hpp"

#include "shell/bar_glow.hpp"
#include "shell/blur.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/nonzero_box.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mirevan::shell {

using desktop::GameColour;
using desktop::GamePlatform;
using desktop::GameScoreboard;
using desktop::GameToken;
using desktop::TokenStyle;

namespace {

struct Rgba {
    double r, g, b, a;
};

constexpr Rgba hex(unsigned value, double alpha = 1)
{
    // Takes red from the top byte, green from the middle and blue from the low one: 0xffb23f gives
    // 255, 178 and 63, so 1.0, about 0.70 and about 0.25. Bits above the lowest 24 are ignored, so
    // alpha has to come through the second argument.
    return { ((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, alpha };
}

constexpr Rgba rgb(int r, int g, int b, double alpha = 1) { return { r / 255.0, g / 255.0, b / 255.0, alpha }; }

Rgba from(GameColour const& c) { return { c.red, c.green, c.blue, c.alpha }; }

void set_source(cairo_t* cr, Rgba const& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// A CSS box-shadow without offset: the shape's alpha blurred with deviation
// blur / 2, in the colour. `shape` draws the path in image pixels.
struct Glow {
    // The CSS blur length, not the deviation: a blur of 24 is smoothed with a deviation of 12.
    double blur;
    Rgba colour;
};

// Each glow gets its own alpha mask, which is blurred and then used as a stencil for the colour.
// Later glows in the list lie over earlier ones, and the colour also covers the area under the
// shape itself, so glows must be painted before the fill. The blur ends at width and height, so
// the caller has to leave a margin around the shape.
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
        // The blur writes straight into the surface's memory. Cairo must finish its pending
        // drawing before that, and be told with mark_dirty afterwards, or it may go on using
        // pixels from before the blur.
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
    // 180 slices of 2 degrees, each in one flat colour taken at its middle. Nothing here limits
    // the wedges to a shape, so the clip must be set and reach must go past its edge.
    constexpr int slices = 180;
    for (int i = 0; i < slices; ++i) {
        // Position along the stops, counted in intervals. With five stops, slice 90 gives 90.5 /
        // 180 * 4 = 2.01, so the colour lies 1% of the way from stop 2 to stop 3. At least two
        // stops are needed, as the unsigned size less two would wrap around with fewer.
        double const at = (i + 0.5) / slices * (stops.size() - 1);
        auto const index = std::min<std::size_t>(std::size_t(at), stops.size() - 2);
        double const part = at - double(index);
        auto const& a = stops[index];
        auto const& b = stops[index + 1];
        cairo_set_source_rgba(cr, a.r + (b.r - a.r) * part, a.g + (b.g - a.g) * part, a.b + (b.b - a.b) * part, a.a + (b.a - a.a) * part);
        // Clockwise from the top, in cairo's angles (clockwise from the right).
        double const start = (from + 360.0 * i / slices - 90) * std::numbers::pi / 180;
        // The extra 0.01 radian, a little over half a degree, makes a slice run under the next
        // one. Without it the smoothed edges of neighbours would let a thin seam show between
        // them.
        double const end = (from + 360.0 * (i + 1) / slices - 90) * std::numbers::pi / 180 + 0.01;
        cairo_move_to(cr, cx, cy);
        cairo_arc(cr, cx, cy, reach, start, end);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

// Paints the whole clip rather than a path, so the caller must have clipped to the shape. Past the
// last stop a cairo gradient keeps that stop's colour.
void paint_radial(cairo_t* cr, double left, double top, double size, std::initializer_list<std::pair<double, Rgba>> stops)
{
    // circle at 35% 30%, out to the farthest corner.
    double const cx = left + size * 0.35;
    double const cy = top + size * 0.30;
    // The farthest corner is the bottom right one, 65% and 70% of the size away. For a size of 40
    // the centre is 14 across and 12 down, and the last colour is reached about 38.2 pixels out.
    double const reach = std::hypot(size * 0.65, size * 0.70);
    auto* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, reach);
    for (auto const& [offset, c] : stops)
        cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
}

GObjectPtr<PangoLayout> text_layout(cairo_t* cr, std::string const& text, double size, PangoWeight weight, double letter_spacing = 0)
{
    auto owned = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    auto* layout = owned.get();
    auto* font = pango_font_description_from_string("Sans");
    // An absolute size is in device units, so the text keeps its pixel size whatever the font
    // resolution of the desktop. Pango counts in units of 1 / PANGO_SCALE.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (letter_spacing != 0) {
        auto* attrs = pango_attr_list_new();
        // The list takes over the attribute, which therefore isn't freed here, and the layout
        // holds its own reference to the list, so ours is dropped below. An attribute without a
        // range set covers the whole text.
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letter_spacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    return owned;
}

// A token's rounding: a disc, or the boss's rounded square.
double token_corner(TokenStyle style, double radius) { return style == TokenStyle::Boss ? std::min(11.0, radius) : radius; }

// How far outside the token its glows reach.
double token_glow_reach(TokenStyle style)
{
    // These are the largest blurs that token_image paints for the styles, and its margin is
    // computed from them. A wider glow there needs a larger number here, or its outer rings are
    // cut off in a straight line.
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

// Fills with whatever source is current, so the colour must be set before the call.
void fill_triangle(cairo_t* cr, desktop::GameBubbleTriangle const& t)
{
    cairo_move_to(cr, t.left, t.base_y);
    cairo_line_to(cr, t.right, t.base_y);
    cairo_line_to(cr, t.tip_x, t.tip_y);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The page's bubble font: the families its stylesheet names that a Linux
// desktop may have, bold, in pixels; the line height is the stylesheet's.
GObjectPtr<PangoLayout> bubble_text_layout(cairo_t* cr, desktop::GameBubble const& bubble, double width)
{
    auto owned = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
    auto* layout = owned.get();
    // Smoothed in grey without hinting, as the web view draws text.
    auto* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // The options belong to the layout's context, and a layout doesn't notice a change there by
    // itself: pango_layout_context_changed has to follow, or measures already worked out could
    // stay in use.
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(options);
    auto* font = pango_font_description_new();
    pango_font_description_set_family(font, "Inter,system-ui,sans-serif");
    pango_font_description_set_absolute_size(font, bubble.text_size * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The same function serves to count the lines and to draw them, so both passes share font,
    // hinting and wrapping. Different settings in the two passes could break the text into more
    // lines than the box was made for.
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    // A word longer than the line breaks anywhere (overflow-wrap: anywhere).
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, bubble.text.c_str(), -1);
    return owned;
}

}

GamePainter::GamePainter() = default;
GamePainter::~GamePainter() = default;

// The box of an image's pixels that show (at least one pixel).
PixelRect GamePainter::visible_box(GameImage const& image)
{
    auto* surface = image.surface.get();
    cairo_surface_flush(surface);
    // A glow's last rings, below 4 of 255, change the desktop under them by
    // at most 3 levels a channel, and took a fifth of a rain drop's box:
    // every pixel of the box is put and composed again at each move.
    constexpr std::uint32_t least_shown_alpha = 4;
    // The box search reads the pixels as 32-bit words, so the stride in bytes is divided by 4 to
    // give words per row.
    auto box = box_of_alpha_at_least(reinterpret_cast<std::uint32_t const*>(cairo_image_surface_get_data(surface)),
        cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface) / 4,
        least_shown_alpha);
    // An image with no pixel at or above the threshold still yields a 1 by 1 box, so that
    // cut_image never has to make an image without area.
    if (box.width == 0)
        box = { 0, 0, 1, 1 };
    return box;
}

// A box of an image in an image of its own, anchored at the same point.
std::unique_ptr<GameImage> GamePainter::cut_image(GameImage const& image, PixelRect const& box)
{
    // The anchor moves with the cut so that the piece stays put on the desktop: an anchor at 61 in
    // an image cut from column 15 becomes 46.
    auto cut = blank_game_image(box.width, box.height, image.anchor_x - box.x, image.anchor_y - box.y);
    auto* cr = cairo_create(cut->surface.get());
    // SOURCE copies colour and alpha as they are, instead of blending them into the new image.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.surface.get(), -box.x, -box.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(cut->surface.get());
    return cut;
}

// A finished image, kept under its key for the next frames that show it.
GameImage const& GamePainter::keep_image(std::string const& key, std::unique_ptr<GameImage> image)
{
    // Cut to what shows: an image is drawn with margins its glows may
    // reach (and a turned look with room for any turn), and every pixel of
    // it is composed and put on the window each time the piece moves.
    auto const box = visible_box(*image);
    auto* surface = image->surface.get();
    if (box.width < cairo_image_surface_get_width(surface) || box.height < cairo_image_surface_get_height(surface))
        image = cut_image(*image, box);
    // The map owns the image through a pointer, so references handed out stay good while other
    // entries are added. They end when this entry is erased or given another image.
    auto& stored = m_images[key];
    stored = std::move(image);
    return *stored;
}

GameImage const& GamePainter::token_image(GameToken const& token, bool bright)
{
    // The key names all that changes the pixels below: style, radius, label and brightness.
    // Anything new that alters the drawing must be added, or a look made earlier would be returned
    // in its place.
    auto key = "token:" + std::to_string(int(token.style)) + ":" + std::to_string(token.radius) + ":" + token.label + (bright ? ":bright" : "");
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    double const r = token.radius;
    double const size = 2 * r;
    // The blur's deviation is half the reach, so 1.6 times the reach leaves 3.2 deviations for the
    // glow to fade. For a coin that is 38.4, rounded up to 39, plus 2: a margin of 41. With a
    // radius of 20 the image is 40 + 82 = 122 pixels a side, anchored at 61, the token's centre.
    int const pad = int(std::ceil(token_glow_reach(token.style) * 1.6)) + 2;
    int const side = int(std::ceil(size)) + 2 * pad;
    auto image = blank_game_image(side, side, pad + r, pad + r);
    auto* cr = cairo_create(image->surface.get());
    double const corner = token_corner(token.style, r);
    // Glows and clip both take their path from here, so the fill lines up with the light around
    // it.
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
    // The fills below paint far past the token, some over the whole image, and rely on this clip
    // for their outline. It must be undone before the border and the label.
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
        // The first and last stops are the same colour, so the sweep closes without a visible jump
        // where it began.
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
            // 30 stripes of 12 degrees close the circle, and the even count lets white and orange
            // alternate across the start too. Stripe 0 runs from -90 to -78 degrees, because
            // cairo's zero points right and the stripes begin at the top.
            set_source(cr, i % 2 == 0 ? rgb(255, 255, 255, 0.22) : rgb(255, 122, 47, 0.18));
            double const a0 = (i * 12 - 90) * std::numbers::pi / 180;
            double const a1 = ((i + 1) * 12 - 90) * std::numbers::pi / 180;
            cairo_move_to(cr, pad + r, pad + r);
            cairo_arc(cr, pad + r, pad + r, size, a0, a1);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        // An inset shadow made from its opposite: the mask is filled all over, a disc 4 pixels
        // smaller than the token is cleared from it, and the blur then spreads the outside
        // inwards. The clip hides what lies beyond the token, leaving orange that fades towards
        // the middle.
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
    // A stroke lies half on either side of its path, so the path is moved in by half the border to
    // end flush with the shape. With a radius of 20 and a border of 4, the path has radius 18 and
    // the stroke covers 16 to 20.
    rounded_rect(cr, pad + border / 2, pad + border / 2, size - border, size - border, std::max(0.0, corner - border / 2));
    set_source(cr, token.style == TokenStyle::Basket ? hex(0xffe45f) : rgb(255, 255, 255, 0.92));
    cairo_set_line_width(cr, border);
    cairo_stroke(cr);
    if (!token.label.empty()) {
        double const font = token.style == TokenStyle::Basket ? 28 : token.style == TokenStyle::Rain ? 12 : token.style == TokenStyle::Boss ? 10 : 15;
        auto const layout_owned = text_layout(cr, token.label, font, PANGO_WEIGHT_ULTRABOLD, token.style == TokenStyle::Boss ? 0.8 : 0);
        auto* layout = layout_owned.get();
        PangoRectangle ink {}, logical {};
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        set_source(cr, token.style == TokenStyle::Basket ? hex(0x2a1a3a) : rgb(255, 255, 255));
        // Centres the logical box, which depends on the font's line and not on the ink of these
        // letters, so different labels sit at the same height. A box 14 wide and 18 high around a
        // centre at 61 starts at 54, 52. Its own offset is taken off as well.
        cairo_move_to(cr, pad + r - logical.width / 2.0 - logical.x, pad + r - logical.height / 2.0 - logical.y);
        pango_cairo_show_layout(cr, layout);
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

GameImage const& GamePainter::posed_token_image(GameToken const& token, int step, int steps)
{
    // Asked for every token at every frame: found without writing its key.
    PoseKey pose_key { int(token.style), token.radius, steps, step, token.label };
    if (auto it = m_posed.find(pose_key); it != m_posed.end())
        return *it->second;
    auto key = "posed:" + std::to_string(int(token.style)) + ":" + std::to_string(token.radius) + ":" + token.label + ":" + std::to_string(step) + "/"
        + std::to_string(steps);
    // If the written key is known but the quick one isn't, the quick entry is filled in from the
    // stored image. m_posed holds plain pointers into m_images and owns nothing, so whoever erases
    // a posed image there must drop its pointer here too.
    if (auto it = m_images.find(key); it != m_images.end())
        return *(m_posed[std::move(pose_key)] = it->second.get());
    // This reference survives the second token_image call below, though that may add to the same
    // map, since the map stores pointers to the images.
    auto const& plain = token_image(token, false);
    GameImage const* bright_image = token.style == TokenStyle::Boss ? &token_image(token, true) : nullptr;
    // The pose is asked for at a fraction of the cycle, 3 of 12 being 0.25, so steps must not be
    // zero.
    auto const pose = desktop::game_token_pose_at(token.style, double(step) / steps);
    auto* base = plain.surface.get();
    // Half the diagonal is as far as a corner can swing around the middle, whatever the rotation.
    // An 80 by 80 image scaled by 1.1 needs about 62.2, so the anchor is at 64 and the new image
    // is 128 a side. keep_image trims the unused room afterwards.
    double const half = std::hypot(cairo_image_surface_get_width(base), cairo_image_surface_get_height(base)) / 2 * std::max(pose.scale_x, pose.scale_y);
    int const anchor = int(std::ceil(half)) + 1;
    auto image = blank_game_image(2 * anchor, 2 * anchor, anchor, anchor);
    auto* cr = cairo_create(image->surface.get());
    // The origin goes to the anchor first, and the token is then drawn with its own anchor on that
    // origin. Turning and scaling so happen about the token's centre instead of a corner of the
    // image.
    cairo_translate(cr, anchor, anchor);
    if (pose.rotation != 0)
        cairo_rotate(cr, pose.rotation * std::numbers::pi / 180);
    cairo_scale(cr, pose.scale_x, pose.scale_y);
    // Weight of the bright image: 0 up to a brightness of 1, 0.5 at 1.08 and 1 from 1.16 on.
    // Without a bright image it stays 0, and the plain one is painted in full.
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

GameImage const& GamePainter::platform_image(GamePlatform const& platform)
{
    auto const& c = platform;
    auto key = "platform:" + std::to_string(c.rect.width) + ":" + std::to_string(c.rect.height) + ":" + std::to_string(c.color_a.red) + std::to_string(c.color_a.green)
        + std::to_string(c.color_a.blue) + ":" + std::to_string(c.color_b.red) + std::to_string(c.color_b.green) + std::to_string(c.color_b.blue) + ":"
        + std::to_string(c.glow.red) + std::to_string(c.glow.green) + std::to_string(c.glow.blue) + std::to_string(c.glow.alpha);
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    double const w = platform.rect.width;
    double const h = platform.rect.height;
    // Room for the widest glow: a blur of 18 has a deviation of 9, and three of those reach 27.
    // The shadow and the strip above are offset but blurred less, and fit in the same margin.
    int const pad = 30;
    int const width = int(std::ceil(w)) + 2 * pad;
    int const height = int(std::ceil(h)) + 2 * pad;
    // Anchored at the bar's top left corner, unlike a token, which is anchored at its centre.
    auto image = blank_game_image(width, height, pad, pad);
    auto* cr = cairo_create(image->surface.get());
    auto bar = [&](cairo_t* x) { rounded_rect(x, pad, pad, w, h, h / 2); };
    // Its glow and a soft shadow 6 points below.
    paint_glows(cr, width, height, { { 18, from(platform.glow) } }, bar);
    // The glow helper knows no offset, so the shadow's 6 points are put into the path instead.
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
    // Two stops almost together make a sharp lower edge. On a bar 20 high the white falls from
    // 0.86 to 0.16 over the first 6.8 points and is gone at 7; below that the last stop keeps it
    // clear.
    cairo_pattern_add_color_stop_rgba(gloss, 0.34, 1, 1, 1, 0.16);
    cairo_pattern_add_color_stop_rgba(gloss, 0.35, 1, 1, 1, 0);
    cairo_set_source(cr, gloss);
    cairo_paint(cr);
    cairo_pattern_destroy(gloss);
    // The thin line near its bottom.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
    // The line stops 10 short of either end, and a bar under 20 wide gets a width of zero instead
    // of a negative one.
    cairo_rectangle(cr, pad + 10, pad + h - 4, std::max(0.0, w - 20), 1);
    cairo_fill(cr);
    cairo_restore(cr);
    // Half a pixel in, a stroke 1 wide covers whole pixels when the bar's size is a whole number,
    // where a path on the pixel edge would smear over two rows.
    rounded_rect(cr, pad + 0.5, pad + 0.5, w - 1, h - 1, h / 2 - 0.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return keep_image(key, std::move(image));
}

GameImage const& GamePainter::scoreboard_image(GameScoreboard const& board)
{
    auto key = "scoreboard:" + board.label + "\n" + board.value + "\n" + board.hint + "\n" + std::to_string(board.rect.width) + "x" + std::to_string(board.rect.height);
    if (auto it = m_images.find(key); it != m_images.end())
        return *it->second;
    // Only the texts shown now are kept.
    for (auto it = m_images.begin(); it != m_images.end();)
        it = it->first.starts_with("scoreboard:") ? m_images.erase(it) : std::next(it);
    double const w = board.rect.width;
    double const h = board.rect.height;
    // The wider glow has a blur of 28 and so a deviation of 14; three of those reach 42, inside
    // this margin.
    int const pad = 44;
    int const width = int(std::ceil(w)) + 2 * pad;
    int const height = int(std::ceil(h)) + 2 * pad;
    auto box = [&](cairo_t* x) { rounded_rect(x, pad, pad, w, h, 16); };
    // The box's glows change only with its size: made once, and copied
    // under each new score.
    if (!m_scoreboard_glow || m_scoreboard_glow_size != std::pair { w, h }) {
        m_scoreboard_glow = blank_game_image(width, height, pad, pad);
        auto* gcr = cairo_create(m_scoreboard_glow->surface.get());
        paint_glows(gcr, width, height, { { 20, rgb(37, 244, 255, 0.28) }, { 28, rgb(255, 79, 216, 0.22) } }, box);
        cairo_destroy(gcr);
        cairo_surface_flush(m_scoreboard_glow->surface.get());
        m_scoreboard_glow_size = { w, h };
        m_scoreboard_drawn = blank_game_image(width, height, pad, pad);
    }
    // Drawn in the same image at each score and cut from it: the glows'
    // copy below replaces every pixel of it. An image this size made anew
    // at each score paid the system for its fresh memory at the copy.
    auto const& drawn = *m_scoreboard_drawn;
    auto* cr = cairo_create(drawn.surface.get());
    // SOURCE overwrites the last score with the glows, clear pixels included. Blending here would
    // leave the old digits under the new ones. Drawing on top needs OVER again, set right after.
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
    // The edge gradient has filled the whole box, and this panel, one point smaller on all sides,
    // replaces all but a thin ring of it. Its corner of 15 is the box's 16 less that point, so the
    // ring keeps its width around the corners.
    rounded_rect(cr, pad + 1, pad + 1, w - 2, h - 2, 15);
    cairo_set_source(cr, panel);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_pattern_destroy(panel);

    auto upper = [](std::string text) {
        // Works byte by byte, so it is meant for plain letters. The cast matters: a negative char
        // passed to toupper is undefined behaviour, and bytes of UTF-8 text above 127 are negative
        // where char is signed.
        for (auto& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    auto const label_owned = text_layout(cr, upper(board.label), 11, PANGO_WEIGHT_HEAVY, 11 * 0.14);
    auto* label = label_owned.get();
    auto const value_owned = text_layout(cr, board.value, 26, PANGO_WEIGHT_HEAVY);
    auto* value = value_owned.get();
    auto const hint_owned = text_layout(cr, board.hint, 11, PANGO_WEIGHT_NORMAL);
    auto* hint = hint_owned.get();
    // 16 points of padding on either side. The hint alone is given a width, so it may wrap, while
    // a long label or value runs on in one line.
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
        // The same steps as a box glow, with the text itself as the shape: drawn into an alpha
        // mask, blurred, and painted in cyan. The value is then drawn sharp at the same x and y,
        // so neither may change in between.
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
                cairo_destroy(cr);
    // The cut is a copy, because the surface drawn on stays with the painter for the next score.
    // keep_image then finds the copy already tight and stores it as it is.
    return keep_image(key, cut_image(drawn, visible_box(drawn)));
}

GamePainter::BubbleLook const& GamePainter::bubble_look(desktop::GameBubble const& bubble)
{
    // Looking up a new bubble adds an empty entry, and the missing image marks it as not drawn
    // yet. The key has to list whatever field of the bubble affects the picture or its layout.
    auto& kept = m_bubble_looks[{ bubble.text, bubble.width, bubble.min_height, bubble.below, bubble.scale, bubble.text_size, bubble.light }];
    if (!kept.image)
        kept.image = bubble_image(bubble, kept.layout);
    return kept;
}

void GamePainter::forget_bubbles()
{
    // Bars go together with the looks, while tokens, platforms and the scoreboard stay. m_bar is
    // kept as well, ready for the next bubble of a size it fits. References from bubble_look and
    // bar_image must not be used after this.
    m_bar_images.clear();
    m_bar_fills.clear();
    m_bubble_looks.clear();
}

std::unique_ptr<GameImage> GamePainter::bubble_image(desktop::GameBubble const& bubble, desktop::GameBubbleLayout& layout)
{
    // Laid out first: the box is as tall as its lines need.
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    auto* measure = cairo_create(scratch.get());
    // The text gets the bubble's width less the border on both sides and 40 scaled points: 300 at
    // scale 1 leaves 258. The floor of 1 matters for very narrow bubbles, because pango takes a
    // negative width as no limit and would not wrap.
    int const lines = pango_layout_get_line_count(bubble_text_layout(measure, bubble, std::max(1.0, bubble.width - 2 - 40 * bubble.scale)).get());
    cairo_destroy(measure);
    layout = desktop::game_bubble_layout(bubble, lines);
    double const s = bubble.scale;
    // The tail sticks out on one side of the box, and its room grows with the scale: 14 at scale
    // 1, and 21 at 1.5, where 19.5 is rounded up to 20 before the extra pixel.
    int const tail_room = int(std::ceil(13 * s)) + 1;
    int const width = int(std::ceil(layout.width));
    int const height = int(std::ceil(layout.height)) + tail_room;
    double const top = bubble.below ? tail_room : 0;
    // The anchor is the middle of the box's edge on the tail's side, with the tail beyond it. For
    // a box 80.4 high at scale 1 it is at 81 with the tail underneath, or at 14 when the bubble is
    // below and the tail on top.
    auto image = blank_game_image(width, height, std::floor(layout.width / 2), top + (bubble.below ? 0 : std::ceil(layout.height)));
    auto* cr = cairo_create(image->surface.get());
    // From here on the origin is the box's top left corner, the system the layout's numbers are
    // used in. The tail may therefore have negative heights when it is on top.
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
        // Half the length CSS gives a 135deg gradient line, chosen so that the end colours meet
        // the corners. With an inner size of 300 by 100 this is about 141.4, or 100 along each
        // axis: from (51, -49) to (251, 151) through the centre (151, 51).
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
        // The larger distance on each axis leads to the farthest corner. For the magenta glow in
        // an inner box of 300 by 100, the centre is (277, 23), the distances are 276 and 78, and
        // the reach is about 287, so it has faded out after about 97 pixels.
        double const reach = std::hypot(std::max(cx - 1, 1 + iw - cx), std::max(cy - 1, 1 + ih - cy));
        auto* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, reach);
        cairo_pattern_add_color_stop_rgba(pattern, 0, colour.r, colour.g, colour.b, colour.a);
        // The colour stays the same and just its alpha drops to zero, so the glow doesn't turn
        // grey as it fades.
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
    // Two equal shapes one pixel apart, filled by the even-odd rule, cancel where they overlap.
    // What remains is a sliver along the top and one along the bottom, and the clip to the inner
    // box removes the bottom one.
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
        auto const shown_owned = bubble_text_layout(cr, bubble, layout.text_width);
        auto* shown = shown_owned.get();
        auto* context = pango_layout_get_context(shown);
        auto* metrics = pango_context_get_metrics(context, pango_layout_get_font_description(shown), nullptr);
        // Ascent and descent are rounded to whole pixels before the line is placed, so the
        // centring below works with the rounded values.
        double const ascent = std::round(double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE);
        double const descent = std::round(double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        set_source(cr, rgb(244, 250, 255, 0.96));
        auto* iter = pango_layout_get_iter(shown);
        int line = 0;
        // Lines are drawn singly because showing the whole layout would use the font's own spacing
        // instead of the bubble's line height. Even an empty text has one line in pango, so the
        // body may run before the first check.
        do {
            auto* row = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical {};
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            // Pango draws a single line from its baseline, not its top. With text_y 12, a line
            // height of 18.9, an ascent of 14 and a descent of 3, 1.9 is left over and halved: the
            // first baseline is 12 + 0.95 + 14 = 26.95, the second 45.85.
            double const baseline = layout.text_y + line * layout.line_height + (layout.line_height - ascent - descent) / 2 + ascent;
            cairo_move_to(cr, layout.text_x + double(logical.x) / PANGO_SCALE, baseline);
            pango_cairo_show_layout_line(cr, row);
            ++line;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
            }
        // The tail's outer triangle, the bar's empty track, then the tail's
    // inner triangle over the border.
    set_source(cr, border);
    // The order makes the tail's outline: the larger triangle in the border colour, then the inner
    // one on top in the background's tone, which also covers the border line where the tail joins
    // the box.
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

GameImage const& GamePainter::bar_image(desktop::GameBubbleLayout const& layout, int fill, double anchor_x, double anchor_y)
{
    // Two levels of cache: this one also holds the anchor, the one below just size and fill.
    // Bubbles with the bar in another place get their own small record but share the drawn pixels.
    auto const placed = std::tuple { layout.bar_width, layout.bar_height, fill, anchor_x, anchor_y };
    if (auto const it = m_bar_images.find(placed); it != m_bar_images.end())
        return *it->second;
    auto& drawn = m_bar_fills[BarKey { layout.bar_width, layout.bar_height, fill }];
    if (!drawn) {
        int const width = std::max(1, int(std::ceil(layout.bar_width)));
        int const height = std::max(1, int(std::ceil(layout.bar_height)));
        drawn = blank_game_image(width, height, 0, 0);
        // A fill of zero leaves the image clear, so the empty track in the bubble's own picture is
        // what shows, and no CountdownBar has to be built for it.
        if (fill > 0) {
            // One CountdownBar is kept and reused for as long as the size fits; a bar of another
            // size replaces it. Images already drawn are separate surfaces and aren't touched.
            if (!m_bar || !m_bar->fits(layout.bar_width, layout.bar_height))
                m_bar = std::make_unique<CountdownBar>(layout.bar_width, layout.bar_height);
            m_bar->draw(fill, drawn->surface.get());
            cairo_surface_flush(drawn->surface.get());
        }
    }
    // The same pixels wherever the bubble puts the bar.
    auto image = std::make_unique<GameImage>();
    // Takes another reference to the surface instead of copying it, so either holder may go first.
    // As the pixels are shared, drawing into one of these images would change the others of the
    // same size and fill.
    image->surface.reset(cairo_surface_reference(drawn->surface.get()));
    image->anchor_x = anchor_x;
    image->anchor_y = anchor_y;
    return *(m_bar_images[placed] = std::move(image));
}

}
