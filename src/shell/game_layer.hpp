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
    // Where each piece is drawn now, in window pixels, with its look, in
    // `out` (cleared first).
    void pieces_now(gint64 now, std::vector<Drawn>& out);
    void place_still_pieces();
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

    // The scene's bubble from now on: a new one starts its countdown, the
    // same one sent again keeps it.
    void take_bubble(std::optional<desktop::GameBubble> const& bubble, gint64 now);
    void add_bubble(std::vector<Drawn>& out, gint64 now);

    OverlayWindow m_overlay;
    GtkWindow* m_above { nullptr };
    GamePainter m_painter;
    desktop::GameScene m_scene;
    // When the scene arrived (monotonic microseconds).
    gint64 m_received { 0 };
    // When the looping looks began: each token keeps its loop's phase
    // across scenes.
    std::map<std::string, gint64> m_loop_started;
    // Each token of the scene's key among the pieces and when its loop
    // began, in the scene's order: made once per scene, read at every frame.
    struct TokenEntry {
        std::shared_ptr<std::string const> key;
        gint64 loop_started { 0 };
    };
    std::vector<TokenEntry> m_token_entries;
    // Tokens caught since the last scene, fading out: the token and when it
    // began to fade.
    struct Fading {
        desktop::GameToken token;
        desktop::GamePoint place;
        gint64 started { 0 };
        std::shared_ptr<std::string const> key;
    };
    std::vector<Fading> m_fading;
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
    // The scene's still pieces, under and over the tokens.
    std::vector<Drawn> m_still_below;
    std::vector<Drawn> m_still_above;
    // When each loop's step changes (see game_token_step_changes), by style
    // and steps.
    std::map<std::pair<int, int>, std::vector<double>> m_step_changes;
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
    // The pet's game bubble, if one shows, and when it came.
    std::optional<desktop::GameBubble> m_bubble;
    gint64 m_bubble_received { 0 };
    // Whether it comes in with the page's fade and rise (under a compositor,
    // and not in the place of one shown).
    bool m_bubble_appears { false };
    // The bubble's key among the pieces (it names the bubble's id).
    std::shared_ptr<std::string const> m_bubble_key;
    desktop::GameBubbleLayout m_bubble_layout;
    GameImage const* m_bubble_image { nullptr };
    GameImage const* m_bar_image { nullptr };
    int m_bar_fill { -1 };
    // The pet window's place (desktop points), which the bubble follows.
    std::optional<std::pair<int, int>> m_pet_place;
};

}
