#pragma once

// The pet's sprite drawn by the shell: a drawing area under the pet
// window's web view (the view's transparent parts show it; bubbles and
// the composer, drawn by the page, stay above it). WebKit's older
// non-composited path (taken without a compositor) paints its whole area
// over whatever lies below, so there the sprite is drawn over the view
// instead, where the layout keeps bubbles beside it. It decodes the page's
// sheet once, off the main thread, and keeps each drawn cell with its
// shadow ready, so a new sprite frame is a small cairo blit instead of a
// web page frame.
//
// Without a compositing manager a see-through window cannot blend: a
// half-transparent pixel shows dark, and the window is shaped to what is
// drawn. There each cell is drawn solid (every pixel either opaque or not
// drawn, no shadow or glow, a teleport's scale already applied) and the
// layer reports the pixels it has drawn, so that the window's shape follows
// the frame on screen, not the one asked for.

#include "core/result.hpp"
#include "desktop/pet_sprite.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace mirevan {
class AssetScope;
}

namespace mirevan::shell {

class SpriteLayer {
public:
    // Under the page: widget() is the drawing area to put below the view.
    explicit SpriteLayer(AssetScope& scope);
    // Over the page: drawn after the view draws itself.
    SpriteLayer(AssetScope& scope, GtkWidget* view);

    GtkWidget* widget() const { return m_area.get(); }

    ~SpriteLayer();
    SpriteLayer(SpriteLayer const&) = delete;
    SpriteLayer& operator=(SpriteLayer const&) = delete;

    // Shows this frame from the next draw on; the sheet is loaded first when
    // it is new (the frame before stays until it is ready). Refuses a sheet
    // URL outside the scheme handlers' checks and a sheet that failed to
    // decode. A frame with a play goes on to the row's next columns by
    // itself, on a timer of the main loop; any other frame stops the play
    // where it stands first.
    Result<void> show(desktop::PetSpriteFrame const& frame);

    // The window moved: a play stops at the column it shows.
    void stop_play();

    // The window points the layer has drawn solid (each point one pixel of
    // a cell), when no compositing manager runs; null when it draws nothing
    // there (or blends under one).
    cairo_region_t const* solid_region() const { return m_solid_region.get(); }
    // Called on the main thread when solid_region() changed: after the new
    // frame is painted, or at once when the sprite went.
    void set_solid_region_changed(std::function<void()> changed) { m_solid_region_changed = std::move(changed); }

private:
    struct Sheet;
    struct Cell;
    static gboolean draw_cb(GtkWidget*, cairo_t*, gpointer);
    void draw(cairo_t* cr);
    void load(std::string const& url, desktop::SheetSource source);
    void sheet_loaded(std::string const& url, std::shared_ptr<Sheet> sheet, std::string error);
    Cell const* cell_for(desktop::PetSpriteFrame const& frame);
    void unpack(Cell& cell);
    static GdkRectangle placed_area(desktop::PetSpriteFrame const& frame, Cell const& cell);
    void invalidate();
    void redraw(GdkRectangle const& area);
    void schedule_play();
    void advance_play();
    void cancel_play_timer();
    static void map_cb(GtkWidget*, gpointer);
    static void unmap_cb(GtkWidget*, gpointer);
    bool composited() const;
    static cairo_region_t* placed_region(desktop::PetSpriteFrame const& frame, Cell const& cell);
    void set_solid_region(cairo_region_t* region);

    struct RegionFree {
        void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
    };
    using RegionPtr = std::unique_ptr<cairo_region_t, RegionFree>;

    AssetScope& m_scope;
    GObjectPtr<GtkWidget> m_area;
    // Drawn under the page (a drawing area of its own) or over it.
    bool m_under_view { false };
    std::shared_ptr<Sheet> m_sheet;
    std::string m_sheet_url;
    std::string m_loading_url;
    std::string m_failed_url;
    std::string m_failure;
    // The frame asked for, and the one drawn (its sheet is m_sheet).
    std::optional<desktop::PetSpriteFrame> m_wanted;
    std::optional<desktop::PetSpriteFrame> m_drawn;
    // The area drawn last, in window pixels.
    GdkRectangle m_drawn_area {};
    std::list<std::unique_ptr<Cell>> m_cells;
    // The row played by the shell, when it was asked for (monotonic
    // microseconds) and the timer that shows its next column (none while
    // the window is not shown).
    std::optional<desktop::SpritePlay> m_play;
    gint64 m_play_started { 0 };
    guint m_play_timer { 0 };
    std::shared_ptr<bool> m_alive;
    RegionPtr m_solid_region;
    std::function<void()> m_solid_region_changed;
};

}
