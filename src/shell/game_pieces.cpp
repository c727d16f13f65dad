/*
 * Composes a rectangle of the game window from a list of placed pieces, whose order is the
 * stacking order. paint_game_pieces does it through cairo, with turning, scaling and fading;
 * fill_game_pieces_plainly is a shortcut for simple rectangles, and where it returns false the
 * cairo path is needed. Both pick pieces by the same bounds test, so a piece's bounds must hold
 * everything it draws. Images are borrowed through raw pointers and must outlive the list.
 */
#include "shell/game_pieces.hpp"

#include "shell/placed_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mirevan::shell {

std::unique_ptr<GameImage> blank_game_image(int width, int height, double anchor_x, double anchor_y)
{
    auto image = std::make_unique<GameImage>();
    image->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    image->anchor_x = anchor_x;
    image->anchor_y = anchor_y;
    return image;
}

// The image's address stands for its pixels, so looks are told apart without reading a surface; an
// image redrawn in place would pass for unchanged.
desktop::GamePieceLook game_piece_look(GameDrawn const& piece)
{
    auto const& bounds = piece.bounds;
    return { { bounds.x, bounds.y, bounds.width, bounds.height }, piece.device_x, piece.device_y, reinterpret_cast<std::uintptr_t>(piece.image),
        piece.scale_step, piece.opacity_step };
}

// Rounds outwards so partly covered points count. With x 101, scale 2, anchor_x 10.25 and width 20
// the edges are 40.25 and 60.25, giving x 40 and width 21.
GdkRectangle game_image_bounds(int x, int y, int scale, double anchor_x, double anchor_y, int width, int height)
{
    double const left = double(x) / scale - anchor_x;
    double const top = double(y) / scale - anchor_y;
    int const x0 = int(std::floor(left));
    int const y0 = int(std::floor(top));
    return { x0, y0, int(std::ceil(left + width)) - x0, int(std::ceil(top + height)) - y0 };
}

namespace {

// Whether a piece with these bounds may draw inside the box from (x1, y1)
// to (x2, y2): the same test wherever the pieces are drawn, so a box filled
// plainly holds what composing them would.
bool reaches(GdkRectangle const& bounds, double x1, double y1, double x2, double y2)
{
    return !(bounds.x > x2 || bounds.y > y2 || bounds.x + bounds.width < x1 || bounds.y + bounds.height < y1);
}

}

void paint_game_pieces(cairo_t* cr, std::vector<GameDrawn> const& pieces)
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    for (auto const& piece : pieces) {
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
        // Brightness 1 to 1.16 maps to 0 to 1: at 1.08 both images are painted at half the piece's
        // opacity.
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

bool fill_game_pieces_plainly(std::vector<GameDrawn> const& pieces, unsigned char* pixels, int stride, PixelRect const& rect)
{
    GameDrawn const* only = nullptr;
    for (auto const& piece : pieces) {
        if (!reaches(piece.bounds, rect.x, rect.y, rect.x + rect.width, rect.y + rect.height))
            continue;
        // A second piece would need blending and an unposed one a transform. Nothing has been
        // written yet, so `pixels` is still untouched.
        if (only || !piece.posed)
            return false;
        only = &piece;
    }
    if (!only) {
        std::memset(pixels, 0, std::size_t(stride) * std::size_t(rect.height));
        return true;
    }
    // A piece on a half point, such as device pixel 201 at scale 2, would need resampling, so it
    // is refused.
    double const left = only->x - only->image->anchor_x;
    double const top = only->y - only->image->anchor_y;
    if (left != std::floor(left) || top != std::floor(top))
        return false;
    auto* surface = only->image->surface.get();
    fill_with_placed_image(pixels, rect.width, rect.height, stride, cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface), int(left) - rect.x, int(top) - rect.y);
    return true;
}

}
