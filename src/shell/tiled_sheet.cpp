#include "shell/tiled_sheet.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace mirevan::shell {

namespace {

// Zstandard's fast levels: the sheet is cut while the pet waits for its
// first frame, and a cell the sprite layer makes unpacks its tiles (and
// packs the cell it made) on the main thread; level -1 packs the shipped sheet's tiles in about 14 ms and
// keeps 0.97 MB (level 1: 37 ms, 0.93 MB; deflate's fastest: 74 ms).
constexpr int pack_level = -1;

struct ContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Unpacking runs at each step of a walk that changes the cell; a new
// decompression context (about 96 KB) per unpack costs more than a third
// of the unpacking itself, so each thread keeps one. Null when it could not
// be made: the caller treats that as a failed unpack, and the next unpack
// tries again, as a context made per call did.
ZSTD_DCtx* kept_unpacking_context()
{
    thread_local std::unique_ptr<ZSTD_DCtx, ContextFree> context;
    if (!context)
        context.reset(ZSTD_createDCtx());
    return context.get();
}

}

TiledSheet::TiledSheet(cairo_surface_t* image)
    : m_width(cairo_image_surface_get_width(image))
    , m_height(cairo_image_surface_get_height(image))
    , m_columns((m_width + tile_size - 1) / tile_size)
    , m_rows((m_height + tile_size - 1) / tile_size)
{
    cairo_surface_flush(image);
    auto const* data = cairo_image_surface_get_data(image);
    int const stride = cairo_image_surface_get_stride(image);
    auto row_of = [&](int y) { return reinterpret_cast<std::uint32_t const*>(data + std::size_t(y) * std::size_t(stride)); };

    m_offsets.assign(std::size_t(m_columns) * std::size_t(m_rows) + 1, 0);
    std::vector<unsigned char> packed;
    std::array<std::uint32_t, tile_size * tile_size> tile {};
    std::unique_ptr<ZSTD_CCtx, ContextFree> const context(ZSTD_createCCtx());
    if (!context)
        throw std::bad_alloc();
    std::size_t const bound = ZSTD_compressBound(sizeof tile);
    for (int row = 0; row < m_rows; ++row) {
        for (int column = 0; column < m_columns; ++column) {
            int const x = column * tile_size;
            int const w = std::min(tile_size, m_width - x);
            int const h = std::min(tile_size, m_height - row * tile_size);
            for (int y = 0; y < h; ++y)
                std::memcpy(tile.data() + y * w, row_of(row * tile_size + y) + x, std::size_t(w) * sizeof(std::uint32_t));
            auto const pixels = std::size_t(w) * std::size_t(h);
            if (std::any_of(tile.begin(), tile.begin() + std::ptrdiff_t(pixels), [](std::uint32_t pixel) { return pixel != 0; })) {
                std::size_t const at = packed.size();
                packed.resize(at + bound);
                // With the bound's room, packing fails only for want of memory.
                std::size_t const size = ZSTD_compressCCtx(context.get(), packed.data() + at, bound, tile.data(), pixels * sizeof(std::uint32_t), pack_level);
                if (ZSTD_isError(size))
                    throw std::bad_alloc();
                packed.resize(at + size);
            }
            m_offsets[std::size_t(row) * std::size_t(m_columns) + std::size_t(column) + 1] = packed.size();
        }
    }
    // Exactly the bytes kept, without the room the packing grew into.
    m_packed.assign(packed.begin(), packed.end());
}

SurfacePtr TiledSheet::copy(PixelRect const& area) const
{
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(area.width, 1), std::max(area.height, 1)));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        return image;
    // A new image is clear: only the kept tiles within the area are copied.
    auto* data = cairo_image_surface_get_data(image.get());
    int const stride = cairo_image_surface_get_stride(image.get());
    int const left = std::max(area.x, 0);
    int const top = std::max(area.y, 0);
    int const right = std::min(area.x + area.width, m_width);
    int const bottom = std::min(area.y + area.height, m_height);
    std::array<std::uint32_t, tile_size * tile_size> tile;
    ZSTD_DCtx* const context = kept_unpacking_context();
    if (!context)
        return image;
    for (int row = top / tile_size; top < bottom && row <= (bottom - 1) / tile_size; ++row) {
        for (int column = left / tile_size; left < right && column <= (right - 1) / tile_size; ++column) {
            auto const index = std::size_t(row) * std::size_t(m_columns) + std::size_t(column);
            auto const start = m_offsets[index];
            auto const end = m_offsets[index + 1];
            if (start == end)
                continue;
            int const tile_x = column * tile_size;
            int const tile_y = row * tile_size;
            int const w = std::min(tile_size, m_width - tile_x);
            int const h = std::min(tile_size, m_height - tile_y);
            // The bytes were packed here from the whole tile: they fill it.
            auto const size = std::size_t(w) * std::size_t(h) * sizeof(std::uint32_t);
            if (ZSTD_decompressDCtx(context, tile.data(), size, m_packed.data() + start, end - start) != size)
                continue;
            int const x0 = std::max(left, tile_x);
            int const x1 = std::min(right, tile_x + w);
            int const y0 = std::max(top, tile_y);
            int const y1 = std::min(bottom, tile_y + h);
            for (int y = y0; y < y1; ++y) {
                auto const* from = tile.data() + std::ptrdiff_t(y - tile_y) * w + (x0 - tile_x);
                auto* to = data + std::size_t(y - area.y) * std::size_t(stride) + std::size_t(x0 - area.x) * sizeof(std::uint32_t);
                std::memcpy(to, from, std::size_t(x1 - x0) * sizeof(std::uint32_t));
            }
        }
    }
    cairo_surface_mark_dirty(image.get());
    return image;
}

PackedImage::PackedImage(cairo_surface_t* image)
    : m_width(cairo_image_surface_get_width(image))
    , m_height(cairo_image_surface_get_height(image))
{
    cairo_surface_flush(image);
    // An ARGB32 row's stride is its width in pixels, so the rows are packed
    // as one run of bytes.
    auto const size = std::size_t(cairo_image_surface_get_stride(image)) * std::size_t(m_height);
    std::vector<unsigned char> packed(ZSTD_compressBound(size));
    std::unique_ptr<ZSTD_CCtx, ContextFree> const context(ZSTD_createCCtx());
    if (!context)
        throw std::bad_alloc();
    std::size_t const packed_size = ZSTD_compressCCtx(context.get(), packed.data(), packed.size(), cairo_image_surface_get_data(image), size, pack_level);
    if (ZSTD_isError(packed_size))
        throw std::bad_alloc();
    m_packed.assign(packed.begin(), packed.begin() + std::ptrdiff_t(packed_size));
}

SurfacePtr PackedImage::unpack() const
{
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height));
    if (cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS)
        unpack_into(image.get());
    return image;
}

bool PackedImage::unpack_into(cairo_surface_t* image) const
{
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32
        || cairo_image_surface_get_width(image) != m_width || cairo_image_surface_get_height(image) != m_height)
        return false;
    cairo_surface_flush(image);
    auto const size = std::size_t(cairo_image_surface_get_stride(image)) * std::size_t(m_height);
    ZSTD_DCtx* const context = kept_unpacking_context();
    if (!context || ZSTD_decompressDCtx(context, cairo_image_surface_get_data(image), size, m_packed.data(), m_packed.size()) != size)
        return false;
    cairo_surface_mark_dirty(image);
    return true;
}

SurfacePtr set_cell_source(cairo_t* cr, TiledSheet const& sheet, LogicalRect const& cell, double scale_x, double scale_y, double least_scale)
{
    // A smoothing filter drawing at a scale below one reads about one source
    // pixel per step of 1 / scale on each side: a margin of twice that, and
    // two more pixels for the filter's own reach, covers what it can read.
    double const shrink = least_scale > 0 ? 1 / least_scale : 1;
    int const margin = 2 * int(std::ceil(std::max(shrink, 1.0))) + 2;
    int const left = int(std::floor(cell.x)) - margin;
    int const top = int(std::floor(cell.y)) - margin;
    PixelRect const area {
        left,
        top,
        int(std::ceil(cell.x + cell.width)) + margin - left,
        int(std::ceil(cell.y + cell.height)) + margin - top,
    };
    auto pixels = sheet.copy(area);
    cairo_scale(cr, scale_x, scale_y);
    cairo_set_source_surface(cr, pixels.get(), area.x - cell.x, area.y - cell.y);
    return pixels;
}

}
