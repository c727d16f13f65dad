#include "shell/sprite_layer.hpp"

#include "core/asset_scope.hpp"
#include "desktop/sprite_shadows.hpp"
#include "shell/blending.hpp"
#include "shell/blur.hpp"
#include "shell/callback_guard.hpp"
#include "shell/sheet_image.hpp"
#include "shell/tiled_sheet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace mirevan::shell {

using desktop::PetSpriteFrame;

namespace {

// Cells kept drawn with their shadow, packed: a walking pet's four rows (28
// cells on the shipped sheet, about 19 KB each packed) fit with room for the
// resting rows. With fewer kept than a walk shows, every step cut its cell
// anew.
constexpr std::size_t cell_cache_size = 48;

double fraction(double value) { return value - std::floor(value); }

// Alpha at or above this (of 255, after the fade) is drawn opaque in a solid
// cell; anything fainter is not drawn at all.
constexpr unsigned solid_alpha = 128;

// Makes a premultiplied ARGB image solid in place: each pixel opaque with
// its own colour, or cleared, as its alpha times `opacity` reaches half.
// Answers the opaque pixels as rectangles, one per run of a row.
std::vector<cairo_rectangle_int_t> make_solid(cairo_surface_t* surface, double opacity)
{
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    int const width = cairo_image_surface_get_width(surface);
    int const height = cairo_image_surface_get_height(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    unsigned const fade = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    std::vector<cairo_rectangle_int_t> runs;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + std::size_t(y) * stride);
        int run_start = -1;
        for (int x = 0; x <= width; ++x) {
            bool opaque = false;
            if (x < width) {
                uint32_t const pixel = row[x];
                unsigned const alpha = pixel >> 24;
                if (alpha * fade >= solid_alpha * 255) {
                    auto channel = [&](int shift) { return std::min(255u, (((pixel >> shift) & 0xff) * 255 + alpha / 2) / alpha); };
                    row[x] = 0xff000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
                    opaque = true;
                } else {
                    row[x] = 0;
                }
            }
            if (opaque && run_start < 0)
                run_start = x;
            if (!opaque && run_start >= 0) {
                runs.push_back({ run_start, y, x - run_start, 1 });
                run_start = -1;
            }
        }
    }
    cairo_surface_mark_dirty(surface);
    return runs;
}

}

struct SpriteLayer::Sheet {
    explicit Sheet(cairo_surface_t* image)
        : tiles(image)
    {
    }

    TiledSheet tiles;
};

// A cell drawn with its shadow, placed at its frame's box with the box's
// whole-pixel corner at (0, 0) and the image's corner at `origin`. A solid
// cell has no shadow, its scale and fade applied, and knows its opaque
// pixels (relative to the image's corner). Its pixels are kept packed; only
// the cell drawn last holds them unpacked as well.
struct SpriteLayer::Cell {
    PetSpriteFrame key;
    bool solid { false };
    RegionPtr opaque;
    std::optional<PackedImage> packed;
    SurfacePtr surface;
    int origin_x { 0 };
    int origin_y { 0 };
    int width { 0 };
    int height { 0 };
};

SpriteLayer::SpriteLayer(AssetScope& scope)
    : m_scope(scope)
    , m_under_view(true)
    , m_alive(std::make_shared<bool>(true))
{
    m_area = GObjectPtr<GtkWidget>::adopt(gtk_drawing_area_new());
    g_signal_connect(m_area.get(), "draw", G_CALLBACK(draw_cb), this);
    g_signal_connect(m_area.get(), "map", G_CALLBACK(map_cb), this);
    g_signal_connect(m_area.get(), "unmap", G_CALLBACK(unmap_cb), this);
    gtk_widget_show(m_area.get());
}

SpriteLayer::SpriteLayer(AssetScope& scope, GtkWidget* view)
    : m_scope(scope)
    , m_area(GObjectPtr<GtkWidget>::retain(view))
    , m_alive(std::make_shared<bool>(true))
{
    g_signal_connect_after(m_area.get(), "draw", G_CALLBACK(draw_cb), this);
    g_signal_connect(m_area.get(), "map", G_CALLBACK(map_cb), this);
    g_signal_connect(m_area.get(), "unmap", G_CALLBACK(unmap_cb), this);
}

SpriteLayer::~SpriteLayer()
{
    *m_alive = false;
    cancel_play_timer();
    g_signal_handlers_disconnect_by_data(m_area.get(), this);
}

Result<void> SpriteLayer::show(PetSpriteFrame const& frame)
{
    stop_play();
    if (frame.sheet == m_failed_url)
        return make_error(m_failure);
    if (frame.sheet != m_sheet_url && frame.sheet != m_loading_url) {
        MIREVAN_TRY_ASSIGN(auto source, desktop::resolve_sheet_url(frame.sheet, m_scope));
        load(frame.sheet, std::move(source));
    }
    auto wanted = frame;
    wanted.window.reset();
    wanted.play.reset();
    if (frame.play) {
        m_play = frame.play;
        m_play_started = g_get_monotonic_time();
        schedule_play();
    }
    if (m_wanted && *m_wanted == wanted)
        return {};
    m_wanted = std::move(wanted);
    invalidate();
    return {};
}

void SpriteLayer::stop_play()
{
    m_play.reset();
    cancel_play_timer();
}

void SpriteLayer::cancel_play_timer()
{
    if (m_play_timer)
        g_source_remove(m_play_timer);
    m_play_timer = 0;
}

// The timer fires when the next column is due; while the window is not
// shown there is none, and showing it again picks the column the time gives.
void SpriteLayer::schedule_play()
{
    cancel_play_timer();
    if (!m_play || !gtk_widget_get_mapped(m_area.get()))
        return;
    double const since_ms = double(g_get_monotonic_time() - m_play_started) / 1000;
    auto const delay = guint(std::max(1.0, std::ceil(desktop::sprite_play_ms_to_change(*m_play, since_ms))));
    m_play_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, delay, [](gpointer data) -> gboolean {
        guarded("the sprite's next frame", [&] {
            auto* self = static_cast<SpriteLayer*>(data);
            self->m_play_timer = 0;
            self->advance_play();
        });
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

void SpriteLayer::advance_play()
{
    if (!m_play || !m_wanted)
        return;
    double since_ms = double(g_get_monotonic_time() - m_play_started) / 1000;
    // The pet turned: the row the page gave for it, from its first column.
    bool changed = false;
    if (auto const moved_ms = desktop::sprite_play_take_next_row(*m_play, *m_wanted, since_ms)) {
        m_play_started += gint64(std::llround(*moved_ms * 1000));
        since_ms -= *moved_ms;
        changed = true;
    }
    auto const position = desktop::sprite_play_position(*m_play, since_ms);
    int const column = m_play->columns[position.index];
    if (changed || column != m_wanted->column) {
        m_wanted->column = column;
        invalidate();
    }
    schedule_play();
}

void SpriteLayer::map_cb(GtkWidget*, gpointer user_data)
{
    guarded("showing the sprite", [&] {
        auto* self = static_cast<SpriteLayer*>(user_data);
        if (self->m_play)
            self->advance_play();
    });
}

void SpriteLayer::unmap_cb(GtkWidget*, gpointer user_data)
{
    guarded("hiding the sprite", [&] { static_cast<SpriteLayer*>(user_data)->cancel_play_timer(); });
}

void SpriteLayer::load(std::string const& url, desktop::SheetSource source)
{
    m_loading_url = url;
    run_off_main([this, url, source = std::move(source)]() -> std::function<void()> {
        auto decoded = decode_sheet(source);
        // Only the sheet's tiles that hold pixels are kept: the whole decoded
        // image goes once they are copied, still off the main thread.
        std::shared_ptr<Sheet> sheet;
        if (decoded.surface)
            sheet = std::make_shared<Sheet>(decoded.surface.get());
        decoded.surface.reset();
        return [this, url, sheet = std::move(sheet), error = std::move(decoded.error)]() mutable {
            sheet_loaded(url, std::move(sheet), std::move(error));
        };
    }, m_alive, "a decoded sprite sheet");
}

void SpriteLayer::sheet_loaded(std::string const& url, std::shared_ptr<Sheet> sheet, std::string error)
{
    if (url != m_loading_url)
        return;
    m_loading_url.clear();
    if (!sheet) {
        g_printerr("warning: the pet's sprite sheet could not be drawn: %s\n", error.c_str());
        m_failed_url = url;
        m_failure = "the sprite sheet could not be decoded: " + error;
        return;
    }
    m_sheet = std::move(sheet);
    m_sheet_url = url;
    m_cells.clear();
    invalidate();
}

GdkRectangle SpriteLayer::placed_area(PetSpriteFrame const& frame, Cell const& cell)
{
    double left = std::floor(frame.box.x) + cell.origin_x;
    double top = std::floor(frame.box.y) + cell.origin_y;
    double right = left + cell.width;
    double bottom = top + cell.height;
    if (frame.scale != 1 && !cell.solid) {
        double const cx = frame.box.x + frame.box.width / 2;
        double const cy = frame.box.y + frame.box.height / 2;
        left = cx + (left - cx) * frame.scale;
        right = cx + (right - cx) * frame.scale;
        top = cy + (top - cy) * frame.scale;
        bottom = cy + (bottom - cy) * frame.scale;
    }
    int const x = int(std::floor(left)) - 1;
    int const y = int(std::floor(top)) - 1;
    return { x, y, int(std::ceil(right)) + 1 - x, int(std::ceil(bottom)) + 1 - y };
}

void SpriteLayer::redraw(GdkRectangle const& area)
{
    // Under the page the whole window is redrawn. Once WebKit draws into the
    // window, GTK paints it with GL, and a redraw of a part that no frame of
    // the page asked for comes out without the page's pixels there: a box
    // around the pet hid whatever the page drew in it. The pet window is
    // mostly the sprite's cell, so this costs little more. Over the view
    // (WebKit's older path keeps its own copy of the page) the part is enough.
    if (m_under_view)
        gtk_widget_queue_draw(m_area.get());
    else
        gtk_widget_queue_draw_area(m_area.get(), area.x, area.y, area.width, area.height);
}

void SpriteLayer::invalidate()
{
    // What was drawn goes, what is wanted comes.
    if (m_drawn_area.width > 0)
        redraw(m_drawn_area);
    m_drawn_area = {};
    // While a new sheet loads, the frame before stays (unless the pet is
    // to be hidden).
    if (m_wanted && (m_wanted->sheet == m_sheet_url || !m_wanted->visible))
        m_drawn = m_wanted;
    Cell const* cell = nullptr;
    if (m_drawn && m_drawn->visible && m_sheet && m_drawn->sheet == m_sheet_url)
        cell = cell_for(*m_drawn);
    if (!cell) {
        // Nothing is drawn from the next paint on: its pixels leave the
        // shape now.
        set_solid_region(nullptr);
        return;
    }
    m_drawn_area = placed_area(*m_drawn, *cell);
    redraw(m_drawn_area);
    if (cell->solid) {
        // A pixel outside the window's shape when a paint begins is not
        // painted, and without a compositor the X server keeps the window's
        // own image, where such a pixel is black until a later paint. So
        // the shape takes in both frames (the old one's pixels are still
        // there) and the new frame is painted at once; the paint leaves
        // the new one's pixels only in the shape.
        RegionPtr both(placed_region(*m_drawn, *cell));
        if (m_solid_region)
            cairo_region_union(both.get(), m_solid_region.get());
        set_solid_region(both.release());
        if (auto* window = gtk_widget_get_window(gtk_widget_get_toplevel(m_area.get())); window && gtk_widget_get_mapped(m_area.get())) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_process_updates(window, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
}

cairo_region_t* SpriteLayer::placed_region(PetSpriteFrame const& frame, Cell const& cell)
{
    auto* region = cairo_region_copy(cell.opaque.get());
    cairo_region_translate(region, int(std::floor(frame.box.x)) + cell.origin_x, int(std::floor(frame.box.y)) + cell.origin_y);
    return region;
}

bool SpriteLayer::composited() const { return window_blends(m_area.get()); }

void SpriteLayer::set_solid_region(cairo_region_t* region)
{
    RegionPtr owned(region);
    bool const same = (!owned && !m_solid_region) || (owned && m_solid_region && cairo_region_equal(owned.get(), m_solid_region.get()));
    if (same)
        return;
    m_solid_region = std::move(owned);
    if (m_solid_region_changed)
        m_solid_region_changed();
}

SpriteLayer::Cell const* SpriteLayer::cell_for(PetSpriteFrame const& frame)
{
    // Only the box's position within a pixel changes the picture.
    PetSpriteFrame key = frame;
    key.box.x = fraction(frame.box.x);
    key.box.y = fraction(frame.box.y);
    key.visible = true;
    // Blended, scale and opacity are applied when the cell is drawn; a solid
    // cell has them already.
    bool const solid = !composited();
    if (!solid) {
        key.scale = 1;
        key.opacity = 1;
    }
    key.play.reset();
    for (auto it = m_cells.begin(); it != m_cells.end(); ++it) {
        if ((*it)->key == key && (*it)->solid == solid) {
            if (it != m_cells.begin()) {
                unpack(**it);
                m_cells.splice(m_cells.begin(), m_cells, it);
            }
            return m_cells.front().get();
        }
    }

    auto const& shadow = key.glow ? desktop::sprite_focus_glow : desktop::sprite_drop_shadow;
    auto bounds = desktop::sprite_drawn_bounds(key);
    double const cx = key.box.x + key.box.width / 2;
    double const cy = key.box.y + key.box.height / 2;
    if (solid && key.scale != 1) {
        bounds.x = cx + (bounds.x - cx) * key.scale;
        bounds.y = cy + (bounds.y - cy) * key.scale;
        bounds.width *= key.scale;
        bounds.height *= key.scale;
    }
    double reach = 3 * shadow.deviation() + std::abs(shadow.offset_y);
    for (auto const& glow : key.effect_glows)
        reach = std::max(reach, 3 * glow.blur / 2);
    // A solid cell has no shadow or glow (they are half-transparent).
    int const pad = solid ? 1 : int(std::ceil(reach)) + 1;
    int const left = int(std::floor(bounds.x)) - pad;
    int const top = int(std::floor(bounds.y)) - pad;
    int const width = int(std::ceil(bounds.x + bounds.width)) + pad - left;
    int const height = int(std::ceil(bounds.y + bounds.height)) + pad - top;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return nullptr;

    // The sprite alone.
    SurfacePtr sprite(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
        auto* cr = cairo_create(sprite.get());
        cairo_translate(cr, -left, -top);
        if (solid && key.scale != 1) {
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, key.scale, key.scale);
            cairo_translate(cr, -cx, -cy);
        }
        auto const m = desktop::sprite_cell_matrix(key);
        cairo_matrix_t matrix { m.xx, m.yx, m.xy, m.yy, m.x0, m.y0 };
        cairo_transform(cr, &matrix);
        auto const clip = desktop::sprite_cell_clip(key);
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_clip(cr);
        auto const source = desktop::sheet_cell_rect(key, m_sheet->tiles.width(), m_sheet->tiles.height());
        double const scale_x = key.box.width / source.width;
        double const scale_y = key.box.height / source.height;
        double const drawn_scale = solid ? key.scale : 1;
        auto const pixels = set_cell_source(cr, m_sheet->tiles, source, scale_x, scale_y, std::min(scale_x, scale_y) * drawn_scale);
        auto* pattern = cairo_get_source(cr);
        // As the page's image-rendering: auto draws a scaled image: smooth.
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
        // Only the cell: neighbouring cells must not bleed in at its edges.
        cairo_rectangle(cr, 0, 0, source.width, source.height);
        cairo_clip(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(sprite.get());

    // A shadow or glow: the sprite's alpha, blurred.
    auto blurred_alpha = [&](double deviation) {
        SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        auto* from = cairo_image_surface_get_data(sprite.get());
        int const from_stride = cairo_image_surface_get_stride(sprite.get());
        auto* to = cairo_image_surface_get_data(mask.get());
        int const to_stride = cairo_image_surface_get_stride(mask.get());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                to[std::size_t(y) * to_stride + x] = from[std::size_t(y) * from_stride + std::size_t(x) * 4 + 3];
        if (deviation > 0)
            gaussian_blur(to, width, height, to_stride, deviation);
        cairo_surface_mark_dirty(mask.get());
        return mask;
    };

    auto cell = std::make_unique<Cell>();
    cell->key = key;
    cell->origin_x = left;
    cell->origin_y = top;
    cell->width = width;
    cell->height = height;
    cell->solid = solid;
    if (solid) {
        auto const runs = make_solid(sprite.get(), key.opacity);
        cell->opaque.reset(cairo_region_create_rectangles(runs.data(), int(runs.size())));
        cell->surface = std::move(sprite);
    } else {
        cell->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        auto* cr = cairo_create(cell->surface.get());
        auto mask = blurred_alpha(shadow.deviation());
        cairo_set_source_rgba(cr, shadow.red / 255.0, shadow.green / 255.0, shadow.blue / 255.0, shadow.alpha);
        cairo_mask_surface(cr, mask.get(), 0, shadow.offset_y);
        for (auto const& glow : key.effect_glows) {
            auto glow_mask = blurred_alpha(glow.blur / 2);
            cairo_set_source_rgba(cr, glow.red / 255, glow.green / 255, glow.blue / 255, glow.alpha);
            cairo_mask_surface(cr, glow_mask.get(), 0, 0);
        }
        cairo_set_source_surface(cr, sprite.get(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cell->packed.emplace(cell->surface.get());
    if (!m_cells.empty())
        m_cells.front()->surface.reset();
    m_cells.push_front(std::move(cell));
    if (m_cells.size() > cell_cache_size)
        m_cells.pop_back();
    return m_cells.front().get();
}

// The cell drawn last gives its unpacked pixels up to the one drawn next,
// its image too when the two are the same size (a row's cells mostly are):
// a step of a walk unpacks about 200 KB in place of cutting a cell anew.
void SpriteLayer::unpack(Cell& cell)
{
    auto& drawn = m_cells.front()->surface;
    if (drawn && cell.packed->unpack_into(drawn.get())) {
        cell.surface = std::move(drawn);
        return;
    }
    drawn.reset();
    cell.surface = cell.packed->unpack();
}

gboolean SpriteLayer::draw_cb(GtkWidget*, cairo_t* cr, gpointer user_data)
{
    return guarded("drawing the sprite", gboolean(FALSE), [&]() -> gboolean {
        static_cast<SpriteLayer*>(user_data)->draw(cr);
        return FALSE;
    });
}

void SpriteLayer::draw(cairo_t* cr)
{
    if (!m_drawn || !m_drawn->visible || !m_sheet || m_drawn->sheet != m_sheet_url)
        return;
    auto const* cell = cell_for(*m_drawn);
    if (!cell)
        return;
    auto const& frame = *m_drawn;
    int const x = int(std::floor(frame.box.x)) + cell->origin_x;
    int const y = int(std::floor(frame.box.y)) + cell->origin_y;
    if (cell->solid) {
        // Whole pixels, nothing blended: the window's shape is exactly
        // these pixels from now on. At a scale above 1 each of the cell's
        // pixels (a point) covers a square of the window's pixels whole: a
        // smoothed enlargement would fade its edges, dark here.
        cairo_set_source_surface(cr, cell->surface.get(), x, y);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        set_solid_region(placed_region(frame, *cell));
        return;
    }
    set_solid_region(nullptr);
    cairo_save(cr);
    if (frame.scale != 1) {
        // As the page scales the pet: about its box's centre.
        double const cx = frame.box.x + frame.box.width / 2;
        double const cy = frame.box.y + frame.box.height / 2;
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, frame.scale, frame.scale);
        cairo_translate(cr, -cx, -cy);
    }
    cairo_set_source_surface(cr, cell->surface.get(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, frame.opacity);
    cairo_restore(cr);
}

}
