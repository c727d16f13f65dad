#pragma once

// The play game's scene as the shell plays it between the page's scenes:
// where each piece is at a moment (the tokens on their motions and in the
// steps of their looping looks, the caught ones fading, the platforms and
// the scoreboard standing still, the bubble over the pet with its
// countdown), in the game window's points, and when that next changes.

#include "desktop/game_layer.hpp"
#include "shell/game_painter.hpp"
#include "shell/game_pieces.hpp"

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirevan::shell {

// Where a frame places the pieces: the window's top-left on the desktop
// (points), its pixels to a point, whether a compositor blends it, and the
// pet window's place (desktop points), which the bubble follows.
struct GameFrameSpot {
    int origin_x { 0 };
    int origin_y { 0 };
    int scale { 1 };
    bool composited { true };
    std::optional<std::pair<int, int>> pet_place;
};

class GameScenePieces {
public:
    explicit GameScenePieces(GamePainter& painter)
        : m_painter(painter)
    {
    }

    // A visible scene from `now` on (monotonic microseconds): tokens caught
    // since the last scene fade out where they stood, each token keeps its
    // loop's phase, a new bubble starts its countdown. Whether the course or
    // the scoreboard changed (they are drawn anew where they were and
    // where they go).
    bool take(desktop::GameScene const& scene, gint64 now, bool composited);
    // The game ended (`scene` is not visible): nothing is kept.
    void clear(desktop::GameScene const& scene, gint64 now);
    // The platforms and the scoreboard for a window whose top-left lies at
    // (origin_x, origin_y) on the desktop, drawn once for the scene: they
    // stand still while it lasts.
    void place_still(int origin_x, int origin_y);
    // Where each piece is drawn at `now`, in window points, with its look,
    // in `out` (cleared first); when they change next (at or before `now`:
    // at every frame; G_MAXINT64: never).
    gint64 pieces_at(gint64 now, GameFrameSpot const& spot, std::vector<GameDrawn>& out);
    bool has_bubble() const { return m_bubble.has_value(); }

private:
    // The scene's bubble from now on: a new one starts its countdown, the
    // same one sent again keeps it.
    void take_bubble(std::optional<desktop::GameBubble> const& bubble, gint64 now, bool composited);
    void add_bubble(std::vector<GameDrawn>& out, gint64 now, GameFrameSpot const& spot);

    GamePainter& m_painter;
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
    // The scene's still pieces, under and over the tokens.
    std::vector<GameDrawn> m_still_below;
    std::vector<GameDrawn> m_still_above;
    // When each loop's step changes (see game_token_step_changes), by style
    // and steps.
    std::map<std::pair<int, int>, std::vector<double>> m_step_changes;
    // When the pieces placed last change next.
    gint64 m_next_change { G_MAXINT64 };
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
};

}
