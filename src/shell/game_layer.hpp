#pragma once

// The play game drawn by the shell: a window of its own over the field (the
// work area), under the pet's window, that takes no clicks. It draws the
// platforms, the tokens in their styles, the scoreboard and the game's
// bubble over the pet (following the pet's window as it moves) with cairo,
// plays the tokens' motions, their looping looks and the bubble's countdown
// bar on the display's frame clock and repaints only the rectangles that
// changed in a device pixel, each composed in memory and put on the window
// as one small image: GTK's own paint would ask the X server for a buffer
// spanning every changed rectangle (the whole field when the pieces are
// spread) on every frame. So a game costs what moves, not the field's area.
// A looping look is drawn in steps of a device pixel, and while only such
// loops play the layer sleeps from one step to the next instead of waking
// at every frame. Without a compositing manager the window is shaped to what
// it draws in every frame, before the frame is put on it, so no transparent
// pixel shows black, and neither does the window manager's frame around it.

#include "desktop/game_layer.hpp"
#include "shell/game_painter.hpp"
#include "shell/game_pieces.hpp"
#include "shell/game_scene.hpp"
#include "shell/overlay_window.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace mirevan::shell {

class GameLayer {
public:
    // `above` is the pet's window, kept above the game's.
    explicit GameLayer(GtkWindow* above);
    ~GameLayer();
    GameLayer(GameLayer const&) = delete;
    GameLayer& operator=(GameLayer const&) = delete;

    // Shows the scene from now on (hides the window for a scene that is not
    // visible).
    void show(desktop::GameScene const& scene);

    GtkWindow* window() const { return m_overlay.window(); }

private:
    using Drawn = GameDrawn;
    static gboolean wake_cb(gpointer);
    static GdkFilterReturn expose_filter_cb(GdkXEvent*, GdkEvent*, gpointer);
    static gboolean pet_configure_cb(GtkWidget*, GdkEventConfigure*, gpointer);

    void realized();
    void mapped();
    void composited_changed();
    // Restacks the game window right under the pet's.
    void keep_below_pet();
    void draw(cairo_t* cr);
    // Draws the frame as of `at` when that is later than now (a wake a
    // little early, beside the carried pet's move).
    void tick(gint64 at = 0);
    // Puts the rectangles (window pixels) of the last frame on the window.
    void paint_rects(std::vector<GdkRectangle> rects);
    std::vector<GdkRectangle> exposed_parts(std::vector<Drawn> const& pieces);
    // Sets the window's shape to the pieces' (without a compositor); the
    // X requests that did, if it changed.
    struct Requests {
        unsigned long first { 0 };
        unsigned long last { 0 };
    };
    std::optional<Requests> update_shape(std::vector<Drawn> const& pieces);
    // Whether an exposed rectangle (window points) that the X server
    // reported after request `serial` was already drawn by the last frame.
    bool drawn_by_last_frame(GdkRectangle const& rect, unsigned long serial) const;
    void ensure_ticking();
    // Ticks at every frame while a piece changes at every frame, else once
    // when the next piece changes (see m_next_change); not at all when none
    // can.
    void wake();
    void stop_waking();

    OverlayWindow m_overlay;
    GtkWindow* m_above { nullptr };
    GamePainter m_painter;
    GameScenePieces m_pieces { m_painter };
    // What each piece covered when last drawn and in which look, by key,
    // and the frame that last drew it.
    struct DrawnLook {
        desktop::GamePieceLook look;
        unsigned frame { 0 };
    };
    std::map<std::string, DrawnLook, std::less<>> m_drawn;
    unsigned m_frame_count { 0 };
    // The pieces as the last frame placed them, and the next frame's, whose
    // room is kept from frame to frame.
    std::vector<Drawn> m_current;
    std::vector<Drawn> m_next;
    // The timer that wakes the layer for its next change, while nothing
    // changes at every frame.
    guint m_wake { 0 };
    // The change that timer wakes the layer for; none when it only looks
    // again at the carried move's next step.
    std::optional<gint64> m_wake_due;
    // When the last frame's pieces change next (monotonic microseconds; at
    // or before that frame: at every frame; G_MAXINT64: never).
    gint64 m_next_change { G_MAXINT64 };
    bool m_shown { false };
    // The window's place and size in desktop points.
    GdkRectangle m_frame {};
    // The drawn shape (without a compositor) as the X server has it; none:
    // the window is not shaped.
    std::optional<std::vector<cairo_rectangle_int_t>> m_shape;
    // Parts the X server asked to have drawn again.
    std::vector<GdkRectangle> m_exposed;
    // The last frame's shape change and what the frame put on the window
    // right after it: the parts the change exposes are drawn already.
    struct Shaped {
        Requests requests;
        std::vector<GdkRectangle> drawn;
    };
    std::optional<Shaped> m_last_shaped;
    // The pet window's place (desktop points), which the bubble follows.
    std::optional<std::pair<int, int>> m_pet_place;
};

}
