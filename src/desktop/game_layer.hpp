#pragma once

// The play mini-games as the shell draws them. The page keeps every rule
// (the tables, the physics, placement, collection and scores) and sends the
// scene it decided on: the field the game is played on, its platforms, its
// tokens, the scoreboard's texts and the bubble a catch or a hit shows. A token that moves on a known path (a rain
// drop's fall and sway, the lure's wander, a hazard's straight hunt) comes
// with its motion, which the shell plays on its own timer at the display's
// rate; the page sends the scene again only when a decision changed
// something, or when its own token left the path the shell shows. The
// tokens' looping looks (float, pulse, fall) are the shell's own.

#include "core/app_handle.hpp"
#include "core/pixel_rect.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::desktop {

// Each token style's fill, border, glow and looping animation.
enum class TokenStyle { Coin, Bell, Spark, Lure, Rain, Boss, Basket };

// Straight (not premultiplied), each 0..1.
struct GameColour {
    double red { 0 }, green { 0 }, blue { 0 }, alpha { 1 };

    bool operator==(GameColour const&) const = default;
};

// A sideways (or up and down) sway added to a straight drift: the speed
// `amplitude` x sin(`frequency` x t + `phase`) points a second, with t the
// page's clock in milliseconds.
struct GameSway {
    double amplitude { 0 };
    double frequency { 0 };
    double phase { 0 };

    bool operator==(GameSway const&) const = default;
};

struct GameTokenMotion {
    // Points a second.
    double vx { 0 };
    double vy { 0 };
    GameSway sway_x;
    GameSway sway_y;
    // The rectangle the centre is kept in, in world points, if any.
    std::optional<LogicalRect> clamp;

    bool operator==(GameTokenMotion const&) const = default;
};

struct GameToken {
    std::string id;
    TokenStyle style { TokenStyle::Coin };
    std::string label;
    double radius { 15 };
    // Centre in world points when the scene was sent.
    double x { 0 };
    double y { 0 };
    bool collected { false };
    GameTokenMotion motion;

    bool operator==(GameToken const&) const = default;
};

struct GamePlatform {
    // Left end, top surface, width and thickness in world points.
    LogicalRect rect;
    GameColour color_a;
    GameColour color_b;
    GameColour glow;

    bool operator==(GamePlatform const&) const = default;
};

struct GameScoreboard {
    std::string label;
    std::string value;
    std::string hint;
    LogicalRect rect;

    bool operator==(GameScoreboard const&) const = default;
};

// A game bubble over the pet (a catch, a hit, a round won), drawn with the
// game: its text, its countdown, where it stands against the pet's window
// (which the shell follows as it moves) and the look's sizes as the page's
// stylesheet gives them for the bubble scale and text size.
struct GameBubble {
    // Tells one bubble from the next: the same bubble sent again (to move
    // it) keeps its countdown.
    double id { 0 };
    std::string text;
    double duration_ms { 0 };
    // How far into its countdown it was when the scene was sent.
    double elapsed_ms { 0 };
    // The top-left of its box, in points from the pet window's origin.
    double x { 0 };
    double y { 0 };
    double width { 236 };
    double min_height { 88 };
    // Below the pet, its tail on its top edge; otherwise above, the tail
    // on its bottom edge.
    bool below { false };
    double scale { 1 };
    double text_size { 18 };
    // The light appearance's border and tail colours.
    bool light { false };

    bool operator==(GameBubble const&) const = default;
};

struct GameScene {
    // False: nothing of a game is shown.
    bool visible { false };
    // The area the game is played on, in world points (the work area).
    LogicalRect field;
    // The page's clock when the scene was decided, in milliseconds: the
    // sways are phased by it.
    double time_ms { 0 };
    std::vector<GamePlatform> platforms;
    std::vector<GameToken> tokens;
    std::optional<GameScoreboard> scoreboard;
    std::optional<GameBubble> bubble;

    bool operator==(GameScene const&) const = default;
};

inline constexpr std::size_t game_tokens_max = 64;
inline constexpr std::size_t game_platforms_max = 64;
inline constexpr std::size_t game_text_max = 160;

Result<GameScene> read_game_scene(Json const& value);
// The fields read_game_scene takes, for the pages' types and the tests.
ipc::ShapeRef game_scene_shape();

// "#rrggbb", "#rgb", "rgb(r g b)" or "rgb(r g b / a)" (commas allowed).
Result<GameColour> parse_game_colour(std::string_view text);

struct GamePoint {
    double x { 0 };
    double y { 0 };
};

// Where the token's centre is `since_ms` after the scene was sent (the
// page's clock then being `time_ms`): its drift, its sways and its clamp.
GamePoint game_token_place(GameToken const& token, double time_ms, double since_ms);

// A token's looping look `ms` into its loop, as the page's stylesheet
// animates it: a shift, a turn, a scale and a brightness.
struct GameTokenPose {
    double dx { 0 };
    double dy { 0 };
    double rotation { 0 };
    double scale_x { 1 };
    double scale_y { 1 };
    double brightness { 1 };
};
GameTokenPose game_token_pose(TokenStyle style, double ms);

// Where in its loop a token's look is `ms` into it: 0 at the rest look, 1 at
// the middle look (eased), and the look there without the shift.
double game_token_loop_part(TokenStyle style, double ms);
GameTokenPose game_token_pose_at(TokenStyle style, double part);

// The loop's length of each style, in milliseconds.
double game_token_loop_ms(TokenStyle style);

// How many looks a token's loop is drawn in from its rest look to its
// middle look, for a token of `radius` points on a display of `scale`
// device pixels a point: one step shifts the token by at most one device
// pixel, moves its turned or scaled edge by at most one, and changes its
// brightness by at most 2 %. Finer steps would repaint it for changes
// nobody can see; its shift then lands on whole device pixels.
int game_token_pose_steps(TokenStyle style, double radius, int scale);

// The step (0 at the rest look, `steps` at the middle look) a token's loop
// shows `ms` into it.
int game_token_pose_step(TokenStyle style, int steps, double ms);

// The times into the loop (ms, ascending, within one loop) at which its step
// changes.
std::vector<double> game_token_step_changes(TokenStyle style, int steps);

// How long after `ms` into its loop the step changes next (ms, above 0),
// from the loop's `changes`.
double game_token_until_step_change(TokenStyle style, std::vector<double> const& changes, double ms);

// A collected token fades out, growing, over this time.
inline constexpr double game_token_fade_ms = 160;

// Points to the device pixel they fall in, rounded: pieces are drawn at
// whole device pixels.
int game_device_pixel(double points, int scale);

// What a piece shows at one frame: the box it covers (window points, as
// repainted), where its anchor lands (device pixels), which image it is
// drawn from, and the steps (too small to see apart) its scale and
// opacity are drawn at when it is not a plain copy of the image.
struct GamePieceLook {
    PixelRect bounds;
    int x { 0 };
    int y { 0 };
    std::uintptr_t image { 0 };
    int scale_step { 0 };
    int opacity_step { 0 };

    bool operator==(GamePieceLook const&) const = default;
};

// The boxes a frame draws again for one piece that showed `was` (none: it
// is new) and shows `now` (none: it is gone): nothing while what it shows
// is the same in every device pixel, else where it was and where it is.
// Added to `out`, which a frame keeps for all of its pieces.
void game_piece_repaint(std::optional<GamePieceLook> const& was, std::optional<GamePieceLook> const& now, std::vector<PixelRect>& out);

// A triangle of the bubble's tail: its base from `left` to `right` at
// `base_y`, its tip at (`tip_x`, `tip_y`).
struct GameBubbleTriangle {
    double left { 0 };
    double right { 0 };
    double base_y { 0 };
    double tip_x { 0 };
    double tip_y { 0 };
};

// A bubble's parts in points from the top-left of its box (border
// included), as the page's stylesheet lays them out: the box (at least its
// least height, else as tall as its text lines), the text's column, the
// tail (the outer triangle in the border's colour, the inner one in the
// tail's fill over it) and the countdown bar's track.
struct GameBubbleLayout {
    double width { 0 };
    double height { 0 };
    double radius { 0 };
    double text_x { 0 };
    double text_y { 0 };
    double text_width { 0 };
    double line_height { 0 };
    GameBubbleTriangle tail_outer;
    GameBubbleTriangle tail_inner;
    double bar_x { 0 };
    double bar_y { 0 };
    double bar_width { 0 };
    double bar_height { 0 };
};
GameBubbleLayout game_bubble_layout(GameBubble const& bubble, int lines);

// What is left of the countdown `since_ms` after the scene came: 1 at its
// start, 0 at its end.
double game_bubble_progress(GameBubble const& bubble, double since_ms);

// A bubble's look as it comes and goes, as the page's stylesheet moves it
// under a compositor: it fades in (ease, 180 ms) while it rises 8 points
// and grows from 92 % to its size about its tail's edge (cubic-bezier(0.2,
// 0.9, 0.2, 1), 220 ms), and once its countdown ends it goes the same way
// back; `gone` after that. One that does not `appear` (it took the place of
// one shown) starts at rest.
struct GameBubblePose {
    double opacity { 1 };
    double dy { 0 };
    double scale { 1 };
    bool gone { false };
};
inline constexpr double game_bubble_fade_ms = 180;
inline constexpr double game_bubble_move_ms = 220;
GameBubblePose game_bubble_pose(GameBubble const& bubble, double since_ms, bool appears);

// The bar's filled width in whole points at that time.
int game_bubble_fill_width(GameBubble const& bubble, GameBubbleLayout const& layout, double since_ms);

// Where the game layer's frames go in the memory it shares with the X
// server: one frame after another around it, each frame's images together.
// A part may be written again only once the server has read it, which the
// program learns from an event the server sends when it has handled a put
// that asked for one. Asking at every frame woke the program and the server
// once more a frame; a frame asks only when the frames since the last that
// asked hold a third of the memory. A frame of at most a third of it then
// never lands on frames that did not ask (they lie just behind its place);
// a larger one goes alone, at the start, once every frame before it is
// read, and asks. A frame that finds its place still being read goes
// through the connection, and the next that is shared asks.
struct GameSharedRing {
    std::size_t size { 0 };
    // Where the next frame may start.
    std::size_t head { 0 };
    // Bytes of the frames since the last that asked to be reported.
    std::size_t unreported { 0 };
    // Whether the next frame asks.
    bool ask { false };
    // The frames the server may still be reading, oldest first: their
    // bytes [begin, end) and the serial of their last put.
    struct Span {
        std::size_t begin { 0 };
        std::size_t end { 0 };
        unsigned long serial { 0 };
    };
    std::vector<Span> reading;
};
// The size of memory that takes a frame of `bytes` (at least `least`).
std::size_t game_shared_size(std::size_t bytes, std::size_t least);
// Where a frame of `bytes` starts, once the frames whose last put the server
// has handled (`processed`, its serial) are let go; none while a part of it
// is still being read, or when it is larger than the memory.
std::optional<std::size_t> game_shared_place(GameSharedRing& ring, std::size_t bytes, unsigned long processed);
// Takes the frame at `begin` whose last put has `serial`: whether that put
// asks the server to report it.
bool game_shared_take(GameSharedRing& ring, std::size_t begin, std::size_t bytes, unsigned long serial);

// Draws (or hides) the game of the pet window `label`.
Result<void> draw_play_game(AppHandle& app, std::string_view label, GameScene const& scene);

void register_game_layer_commands(ipc::CommandTable& table);

}
