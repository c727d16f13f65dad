#pragma once

// A decoded sprite sheet kept as the 16 x 16 pixel tiles that hold any
// pixel, each packed on its own with Zstandard. A pet's sheet is mostly clear
// around each figure, and the sheet stays in the program's memory for as
// long as the pet shows: whole, the shipped sheet is 11.5 MB of pixels, its
// tiles with pixels 3.9 MB, packed 1.0 MB. A copy unpacks only the tiles it
// covers.

#include "core/geometry.hpp"
#include "shell/nonzero_box.hpp"
#include "shell/sheet_image.hpp"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirevan::shell {

class TiledSheet {
public:
    static constexpr int tile_size = 16;

    // Keeps the tiles of a premultiplied ARGB32 image that hold a pixel
    // other than zero (a fully transparent premultiplied pixel is zero).
    explicit TiledSheet(cairo_surface_t* image);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // A new image of the sheet's pixels within `area`, which may reach past
    // the sheet's edges (clear there): the same bytes as the whole sheet
    // held.
    SurfacePtr copy(PixelRect const& area) const;

    // The bytes kept for the tiles' pixels, packed.
    std::size_t kept_bytes() const { return m_packed.size(); }

private:
    int m_width { 0 };
    int m_height { 0 };
    int m_columns { 0 };
    int m_rows { 0 };
    // Tile i's packed pixels, tiles row by row, are m_packed's bytes from
    // m_offsets[i] to m_offsets[i + 1]: none for a clear tile.
    std::vector<std::size_t> m_offsets;
    std::vector<unsigned char> m_packed;
};

// An ARGB32 image kept packed with Zstandard, to be unpacked when it is
// drawn again: a sprite cell with its soft shadow is mostly clear, and packs
// to about a tenth of its pixels (207 KB to 19 KB).
class PackedImage {
public:
    explicit PackedImage(cairo_surface_t* image);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // A new image of the packed pixels.
    SurfacePtr unpack() const;
    // Unpacks into an image of the same size and format, so that a drawn
    // image can take the next one's pixels without a new block; false (the
    // image untouched) when it is not one.
    bool unpack_into(cairo_surface_t* image) const;

    std::size_t kept_bytes() const { return m_packed.size(); }

private:
    int m_width { 0 };
    int m_height { 0 };
    std::vector<unsigned char> m_packed;
};

// Sets the part `cell` (sheet pixels, possibly fractional) of the sheet as
// cr's source, scaled by (scale_x, scale_y) and placed with the cell's
// corner at the user space's origin, as setting the whole sheet as the
// source at (-cell.x, -cell.y) after that scale would: a filter reading
// across the cell's edges sees the same pixels, as long as the scale is the
// one the pixels are drawn at (`least_scale`, the smallest the cell is drawn
// at on either axis, sets how far the filter reads). Returns the image the
// source holds, which must live until the drawing is done.
SurfacePtr set_cell_source(cairo_t* cr, TiledSheet const& sheet, LogicalRect const& cell, double scale_x, double scale_y, double least_scale);

}
