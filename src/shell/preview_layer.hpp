#pragma once

// The settings window's avatar previews drawn by the shell, over the web
// view (drawn after the view draws itself; it takes no input, so a click on
// a card reaches the page). Without a GPU every web page frame composites
// the whole window on the CPU; a preview step here repaints only the boxes
// of the cards whose frame changed, and the page draws nothing for it.
//
// Each card's frames are cut from its sheet off the main thread, at the
// card's size, and kept while the card shows; the whole sheet is not kept.
// The frames step on one timer of the main loop, from the time the window
// was last shown, and stand still while it is hidden.

#include "core/json.hpp"
#include "desktop/avatar_previews.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/sheet_image.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirevan {
class AssetScope;
}

namespace mirevan::shell {

class PreviewLayer {
public:
    PreviewLayer(AssetScope& scope, GtkWidget* view);
    ~PreviewLayer();
    PreviewLayer(PreviewLayer const&) = delete;
    PreviewLayer& operator=(PreviewLayer const&) = delete;

    // Draws these previews from now on (an empty list draws none).
    void show(desktop::AvatarPreviewScene scene);

    // What is drawn, for the end-to-end tests: the step, how many strips
    // were cut so far, and for each card its box, whether its frames are
    // ready, the column last painted and how many times it was painted.
    Json report() const;

private:
    // One card's frames, cut at its size: one image per column of its row.
    struct Strip {
        bool ready { false };
        std::vector<SurfacePtr> columns;
        std::string error;
    };
    using StripKey = desktop::AvatarPreviewCut;
    void load(StripKey const& key);
    static gboolean draw_cb(GtkWidget*, cairo_t*, gpointer);
    static void map_cb(GtkWidget*, gpointer);
    static void unmap_cb(GtkWidget*, gpointer);
    void draw(cairo_t* cr);
    void redraw(desktop::AvatarPreview const& preview);
    void redraw_all();
    void schedule();
    void cancel_timer();
    void step();
    std::size_t current_step() const;

    AssetScope& m_scope;
    GObjectPtr<GtkWidget> m_view;
    desktop::AvatarPreviewScene m_scene;
    std::map<StripKey, std::shared_ptr<Strip>> m_strips;
    // Per card: the column last painted and the paints so far.
    std::vector<int> m_painted_columns;
    std::vector<unsigned> m_paints;
    // The strips cut since the layer was made.
    unsigned m_cuts { 0 };
    // The step the cards show, and when the loops started (monotonic
    // microseconds): when the window was last shown.
    std::size_t m_step { 0 };
    gint64 m_started { 0 };
    guint m_timer { 0 };
    // Whether a step redraws the whole view rather than the cards' parts.
    bool m_whole_view;
    std::shared_ptr<bool> m_alive;
};

}
