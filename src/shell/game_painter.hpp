#pragma once

// The play game's pieces drawn with cairo as the page's stylesheet draws
// them: the tokens in their styles (and turned and scaled to each step of
// their looping looks), the platforms, the scoreboard, and the bubble over
// the pet with its countdown bar. Each image is drawn once, cut to the
// pixels that show, and kept while the game shows.

#include "desktop/game_layer.hpp"
#include "shell/game_pieces.hpp"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace mirevan::shell {

class CountdownBar;

class GamePainter {
public:
    GamePainter();
    ~GamePainter();
    GamePainter(GamePainter const&) = delete;
    GamePainter& operator=(GamePainter const&) = delete;

    GameImage const& token_image(desktop::GameToken const& token, bool bright);
    // A token turned and scaled to its look at one of its loop's steps (see
    // game_token_pose_steps), its centre on a whole pixel.
    GameImage const& posed_token_image(desktop::GameToken const& token, int step, int steps);
    GameImage const& platform_image(desktop::GamePlatform const& platform);
    GameImage const& scoreboard_image(desktop::GameScoreboard const& board);

    // A bubble's box with its text, tail and the bar's empty track, and its
    // layout, drawn once per look while the game shows: a game's bubbles
    // say the same few texts again and again, and laying a text out (its
    // fonts found and shaped) was most of what a new bubble cost.
    struct BubbleLook {
        std::unique_ptr<GameImage> image;
        desktop::GameBubbleLayout layout;
    };
    BubbleLook const& bubble_look(desktop::GameBubble const& bubble);
    // The bar's track of a bubble with that layout with `fill` points of it
    // filled, anchored where the bubble's box is: drawn once per fill for
    // the bar's size while the game shows, as every bubble counts down
    // through the same fills.
    GameImage const& bar_image(desktop::GameBubbleLayout const& layout, int fill, double anchor_x, double anchor_y);
    // Lets go of the bubbles' looks and bars (the game ended).
    void forget_bubbles();

private:
    static PixelRect visible_box(GameImage const& image);
    static std::unique_ptr<GameImage> cut_image(GameImage const& image, PixelRect const& box);
    GameImage const& keep_image(std::string const& key, std::unique_ptr<GameImage> image);
    static std::unique_ptr<GameImage> bubble_image(desktop::GameBubble const& bubble, desktop::GameBubbleLayout& layout);

    std::map<std::string, std::unique_ptr<GameImage>> m_images;
    // A token's look at a loop step (style, radius, steps, step, label), in
    // m_images.
    using PoseKey = std::tuple<int, double, int, int, std::string>;
    std::map<PoseKey, GameImage const*> m_posed;
    // Each bubble look drawn so far, by its text, width, least height, side,
    // scale, text size and appearance.
    using BubbleKey = std::tuple<std::string, double, double, bool, double, double, bool>;
    std::map<BubbleKey, BubbleLook> m_bubble_looks;
    // The bar at each fill drawn so far for the bubbles' size (their pixels,
    // by bar size and fill) and where it is anchored (by that and the
    // anchor), until the game ends.
    using BarKey = std::tuple<double, double, int>;
    std::map<BarKey, std::unique_ptr<GameImage>> m_bar_fills;
    std::map<std::tuple<double, double, int, double, double>, std::unique_ptr<GameImage>> m_bar_images;
    // The bar at every fill, from one blur per bubble size.
    std::unique_ptr<CountdownBar> m_bar;
    // The scoreboard's glows around its box, for the box's size (points).
    std::unique_ptr<GameImage> m_scoreboard_glow;
    std::pair<double, double> m_scoreboard_glow_size;
    // The scoreboard as drawn, before it is cut to what shows (the glow's size).
    std::unique_ptr<GameImage> m_scoreboard_drawn;
};

}
