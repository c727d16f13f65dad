#pragma once

// The play game's pieces as a frame of the shell's game window shows them:
// each piece's image, drawn once, and where and how one frame places it;
// and the composing of a rectangle of the window from them.

#include "core/pixel_rect.hpp"
#include "desktop/game_layer.hpp"
#include "shell/surface_ptr.hpp"

#include <gdk/gdk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirevan::shell {

// A piece drawn once, with its glow, and painted at its place.
struct GameImage {
    SurfacePtr surface;
    // Where the piece's anchor (a token's centre, a box's corner) lies in
    // the image.
    double anchor_x { 0 };
    double anchor_y { 0 };
};

// A clear image of the given size with its anchor where the piece's anchor goes.
std::unique_ptr<GameImage> blank_game_image(int width, int height, double anchor_x, double anchor_y);

// A piece as shown at one frame, in window pixels.
struct GameDrawn {
    // Made when the piece comes (with its scene or its bubble), shared by
    // every frame that shows it.
    std::shared_ptr<std::string const> key;
    GameImage const* image { nullptr };
    GameImage const* bright { nullptr };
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

// A piece between two images (a caught token fading, a bubble coming and
// going) is drawn at opacities this far apart, too little to be seen.
inline constexpr double game_opacity_steps = 32;

// What a piece shows, to be told from what it showed.
desktop::GamePieceLook game_piece_look(GameDrawn const& piece);

// The box of window points that holds an image whose anchor lands at
// device pixel (x, y).
GdkRectangle game_image_bounds(int x, int y, int scale, double anchor_x, double anchor_y, int width, int height);

// The pieces inside the clip of `cr`, over what is there.
void paint_game_pieces(cairo_t* cr, std::vector<GameDrawn> const& pieces);

// Fills a rectangle of the window (window pixels at scale 1) with plain
// copies where that gives what paint_game_pieces would: no piece in it, or
// one drawn at whole pixels in its pose (a token moving in its look).
// False, leaving `pixels` as they are, where it does not.
bool fill_game_pieces_plainly(std::vector<GameDrawn> const& pieces, unsigned char* pixels, int stride, PixelRect const& rect);

}
