// A sheet kept as its tiles that hold pixels gives back the same bytes as
// the whole decoded sheet, and a cell drawn from it at any scale is the
// image drawn from the whole sheet, neighbouring cells' edges included (to
// the filter's last bit of rounding). A packed image gives its pixels back
// exactly, into a new image or one of its size.

#include "shell/tiled_sheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace mirevan;
using shell::PackedImage;
using shell::SurfacePtr;
using shell::TiledSheet;

namespace {

// A sheet of `columns` x `rows` cells, each holding a soft disc, most of
// them touching their cell's edges so that a smoothing filter reading across
// an edge sees the neighbour's pixels; its width and height are not whole
// tiles.
SurfacePtr figure_sheet(int width, int height, int columns, int rows)
{
    SurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    auto* cr = cairo_create(sheet.get());
    double const cell_w = double(width) / columns;
    double const cell_h = double(height) / rows;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            double const cx = (column + 0.5) * cell_w + (column % 2 ? 0.3 * cell_w : 0);
            double const cy = (row + 0.5) * cell_h;
            auto* gradient = cairo_pattern_create_radial(cx, cy, 0, cx, cy, cell_h * 0.45);
            cairo_pattern_add_color_stop_rgba(gradient, 0, 0.9, 0.3 * row, 0.2 * column, 1);
            cairo_pattern_add_color_stop_rgba(gradient, 1, 0.1, 0.6, 0.8, 0.4);
            cairo_set_source(cr, gradient);
            cairo_arc(cr, cx, cy, cell_h * 0.45, 0, 6.3);
            cairo_fill(cr);
            cairo_pattern_destroy(gradient);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(sheet.get());
    return sheet;
}

// The pixels of `image` in the area, zero outside the image.
std::vector<uint32_t> crop(cairo_surface_t* image, PixelRect const& area)
{
    int const width = cairo_image_surface_get_width(image);
    int const height = cairo_image_surface_get_height(image);
    int const stride = cairo_image_surface_get_stride(image);
    auto const* data = cairo_image_surface_get_data(image);
    std::vector<uint32_t> out;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            uint32_t pixel = 0;
            if (x >= 0 && y >= 0 && x < width && y < height)
                std::memcpy(&pixel, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
            out.push_back(pixel);
        }
    return out;
}

std::vector<uint32_t> pixels_of(cairo_surface_t* image)
{
    return crop(image, { 0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image) });
}

// A cell drawn as the sprite layer draws it: mirrored and turned about its
// box, scaled to the box, smoothed, and clipped to the cell. `whole` draws
// from the whole sheet, otherwise from the tiles.
std::vector<uint32_t> drawn_cell(cairo_surface_t* whole, TiledSheet const* tiles, LogicalRect const& cell, double box_w, double box_h, double turn)
{
    int const side = int(box_w + box_h) + 8;
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    auto* cr = cairo_create(out.get());
    cairo_translate(cr, side / 2.0 + 0.37, side / 2.0 + 0.61);
    cairo_rotate(cr, turn);
    cairo_scale(cr, -1, 1);
    cairo_translate(cr, -box_w / 2, -box_h / 2);
    cairo_rectangle(cr, 0, 0, box_w, box_h);
    cairo_clip(cr);
    double const scale_x = box_w / cell.width;
    double const scale_y = box_h / cell.height;
    SurfacePtr held;
    if (tiles) {
        held = shell::set_cell_source(cr, *tiles, cell, scale_x, scale_y, std::min(scale_x, scale_y));
    } else {
        cairo_scale(cr, scale_x, scale_y);
        cairo_set_source_surface(cr, whole, -cell.x, -cell.y);
    }
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_rectangle(cr, 0, 0, cell.width, cell.height);
    cairo_clip(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.get());
    return pixels_of(out.get());
}

}

TEST(TiledSheet, GivesBackTheSheetsBytesInAnyArea)
{
    auto const sheet = figure_sheet(203, 141, 4, 3);
    TiledSheet const tiles(sheet.get());
    EXPECT_EQ(tiles.width(), 203);
    EXPECT_EQ(tiles.height(), 141);
    PixelRect const areas[] = {
        { 0, 0, 203, 141 },    // the whole sheet
        { 30, 29, 70, 40 },    // across tile edges
        { 190, 130, 40, 30 },  // past the partial tiles at the right and bottom
        { -12, -7, 60, 50 },   // past the top left
        { 300, 10, 20, 20 },   // wholly outside
    };
    for (auto const& area : areas) {
        auto const copy = tiles.copy(area);
        EXPECT_EQ(pixels_of(copy.get()), crop(sheet.get(), area)) << area.x << "," << area.y << " " << area.width << "x" << area.height;
    }
}

TEST(TiledSheet, KeepsOnlyTilesThatHoldPixels)
{
    SurfacePtr clear(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    EXPECT_EQ(TiledSheet(clear.get()).kept_bytes(), 0u);
    EXPECT_EQ(pixels_of(TiledSheet(clear.get()).copy({ 10, 10, 40, 40 }).get()), std::vector<uint32_t>(1600, 0));

    // One pixel set: one tile kept.
    auto* data = cairo_image_surface_get_data(clear.get());
    uint32_t const red = 0xffff0000;
    std::memcpy(data + 100 * cairo_image_surface_get_stride(clear.get()) + 70 * 4, &red, 4);
    cairo_surface_mark_dirty(clear.get());
    TiledSheet const one(clear.get());
    EXPECT_GT(one.kept_bytes(), 0u);
    EXPECT_LT(one.kept_bytes(), std::size_t(TiledSheet::tile_size * TiledSheet::tile_size * 4));
    EXPECT_EQ(pixels_of(one.copy({ 60, 90, 20, 20 }).get()), crop(clear.get(), { 60, 90, 20, 20 }));
}

TEST(TiledSheet, DrawsEachCellAsTheWholeSheetDoes)
{
    // Fractional cells (203 / 3 columns), scales from a quarter to more than
    // double, turned and not.
    auto const sheet = figure_sheet(203, 141, 3, 2);
    TiledSheet const tiles(sheet.get());
    double const cell_w = 203.0 / 3, cell_h = 141.0 / 2;
    struct Case {
        double scale;
        double turn;
    };
    Case const cases[] = { { 0.25, 0 }, { 0.5, 0 }, { 0.8, 0.3 }, { 1, 0 }, { 1.37, 0 }, { 2.3, -0.2 } };
    for (auto const& c : cases) {
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column) {
                LogicalRect const cell { column * cell_w, row * cell_h, cell_w, cell_h };
                double const box_w = cell_w * c.scale, box_h = cell_h * c.scale;
                auto const from_tiles = drawn_cell(nullptr, &tiles, cell, box_w, box_h, c.turn);
                auto const from_whole = drawn_cell(sheet.get(), nullptr, cell, box_w, box_h, c.turn);
                ASSERT_EQ(from_tiles.size(), from_whole.size());
                // The filter's sampling positions come from the source's
                // offset, which differs by whole pixels: where its last bit
                // rounds the other way, a channel may differ by one.
                int differing = 0, worst = 0;
                for (std::size_t i = 0; i < from_tiles.size(); ++i) {
                    if (from_tiles[i] == from_whole[i])
                        continue;
                    ++differing;
                    for (int shift = 0; shift < 32; shift += 8)
                        worst = std::max(worst, std::abs(int((from_tiles[i] >> shift) & 255) - int((from_whole[i] >> shift) & 255)));
                }
                EXPECT_LE(worst, 1) << "scale " << c.scale << " cell " << column << "," << row;
                EXPECT_LT(differing * 100, int(from_tiles.size())) << "scale " << c.scale << " cell " << column << "," << row;
            }
        }
    }
}

TEST(PackedImage, GivesBackItsPixelsExactly)
{
    // Soft figures (partly transparent edges) on clear ground, an odd width,
    // one pixel and a clear image.
    struct Case {
        char const* what;
        SurfacePtr image;
    };
    Case cases[] = {
        { "figures", figure_sheet(203, 141, 4, 3) },
        { "one pixel", figure_sheet(1, 1, 1, 1) },
        { "clear", SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 57, 33)) },
    };
    for (auto const& c : cases) {
        PackedImage const packed(c.image.get());
        EXPECT_EQ(packed.width(), cairo_image_surface_get_width(c.image.get())) << c.what;
        EXPECT_EQ(packed.height(), cairo_image_surface_get_height(c.image.get())) << c.what;
        EXPECT_EQ(pixels_of(packed.unpack().get()), pixels_of(c.image.get())) << c.what;
    }
    // Mostly clear, as a sprite's cell is: kept in far fewer bytes.
    SurfacePtr cell(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
    auto const figure = figure_sheet(60, 60, 1, 1);
    cairo_t* cr = cairo_create(cell.get());
    cairo_set_source_surface(cr, figure.get(), 70, 70);
    cairo_paint(cr);
    cairo_destroy(cr);
    PackedImage const packed(cell.get());
    EXPECT_LT(packed.kept_bytes() * 4, std::size_t(200 * 200 * 4));
    EXPECT_EQ(pixels_of(packed.unpack().get()), pixels_of(cell.get()));
}

TEST(PackedImage, UnpacksOnlyIntoAnImageOfItsSize)
{
    auto const first = figure_sheet(120, 90, 2, 1);
    auto const second = figure_sheet(120, 90, 3, 2);
    PackedImage const packed(second.get());

    // The first image's block takes the second's pixels, all of them.
    SurfacePtr reused(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 90));
    cairo_t* cr = cairo_create(reused.get());
    cairo_set_source_surface(cr, first.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_TRUE(packed.unpack_into(reused.get()));
    EXPECT_EQ(pixels_of(reused.get()), pixels_of(second.get()));

    // Another size or format: refused, the image untouched.
    SurfacePtr wider(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 121, 90));
    SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, 120, 90));
    EXPECT_FALSE(packed.unpack_into(wider.get()));
    EXPECT_FALSE(packed.unpack_into(mask.get()));
    EXPECT_EQ(pixels_of(wider.get()), std::vector<uint32_t>(121 * 90, 0));
}
