#pragma once

// The pet's sprite as the shell draws it in the pet window: which cell of
// which sheet, how it is turned, and where it stands in window points. The
// page sends one `draw_pet_sprite` when any of it changes (with the window's
// new frame when the window moves in the same step); the shell's sprite
// layer draws it under the web view, so a new sprite frame costs no web
// page frame.

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevan {
class AssetScope;
}

namespace mirevan::desktop {

inline constexpr int sprite_grid_max = 64;
inline constexpr std::size_t sprite_effect_glows_max = 4;

// A coloured glow around the sprite's drawn pixels (a CSS drop-shadow with
// no offset): its colour, and its blur radius in points.
struct SpriteGlow {
    double red { 0 }, green { 0 }, blue { 0 }, alpha { 0 };
    double blur { 0 };

    bool operator==(SpriteGlow const&) const = default;
};

// One axis of a move in fixed steps: the first step moves the corner by
// `velocity` x step (points a second), and each later step's velocity
// approaches `limit` by `acceleration` x step from the one before.
struct SpriteMoveAxis {
    double velocity { 0 };
    double acceleration { 0 };
    double limit { 0 };

    bool operator==(SpriteMoveAxis const&) const = default;
};

// A move in fixed steps of `step_ms`, the first of them `elapsed_ms` under
// way when the move begins: the corner follows the axes' rules, or, when
// `places` is not empty, stands at `places[n - 1]` (a shift from where the
// move began) after n steps, and at the last of them after all.
struct SpriteMoveSteps {
    double step_ms { 0 };
    double elapsed_ms { 0 };
    SpriteMoveAxis x, y;
    std::vector<std::pair<double, double>> places;

    bool operator==(SpriteMoveSteps const&) const = default;
};

// A move the shell carries while the row plays: the window's corner goes
// from `from` to `to` over `duration_ms`, at constant speed or, with
// `steps`, along the steps' places, moved `rate` times a second (and once
// more at the end), each place rounded to whole points as the page rounds
// its own.
struct SpriteMove {
    double from_x { 0 }, from_y { 0 };
    double to_x { 0 }, to_y { 0 };
    double duration_ms { 0 };
    double rate { 20 };
    std::optional<SpriteMoveSteps> steps;

    bool operator==(SpriteMove const&) const = default;
};

inline constexpr double sprite_move_step_min_ms = 1;
inline constexpr double sprite_move_step_max_ms = 100;
inline constexpr double sprite_move_speed_max = 100000;
inline constexpr double sprite_move_acceleration_max = 1000000;

inline constexpr double sprite_move_duration_max_ms = 10000;
inline constexpr std::size_t sprite_move_places_max = 1000;
inline constexpr double sprite_move_rate_min = 1;
inline constexpr double sprite_move_rate_max = 60;

// The window's corner `since_ms` after the move began (at its end after
// that), in whole points; `done` once the end is reached.
struct SpriteMovePlace {
    int x { 0 }, y { 0 };
    bool done { false };
};
SpriteMovePlace sprite_move_place(SpriteMove const& move, double since_ms);

// The row a play turns to `at_ms` after it began (the pet turning within a
// carried move): the frame takes this row, mirror and foot offset, and the
// play goes on with these columns from the first, each `interval_ms`.
struct SpriteNextRow {
    double at_ms { 0 };
    int row { 0 };
    int mirror { 1 };
    double foot_offset { 0 };
    std::vector<int> columns;
    double interval_ms { 0 };

    bool operator==(SpriteNextRow const&) const = default;
};

// A row the shell plays by itself while nothing else changes: the frame's
// column becomes `columns[index]`, `elapsed_ms` into its turn, and each
// column then shows for `interval_ms` in turn, looping. The page works out
// the shown column from the time since it sent the play the same way, so
// either side can carry on where the other stands.
struct SpritePlay {
    std::vector<int> columns;
    double interval_ms { 0 };
    int index { 0 };
    double elapsed_ms { 0 };
    // The window moving meanwhile, if it does.
    std::optional<SpriteMove> move;
    // The row it turns to, if it does.
    std::optional<SpriteNextRow> next;

    bool operator==(SpritePlay const&) const = default;
};

inline constexpr double sprite_play_interval_min_ms = 10;
inline constexpr double sprite_play_interval_max_ms = 60000;

// Where a play stands `since_ms` after it started: the index into its
// columns and the time until the next one.
struct SpritePlayPosition {
    std::size_t index { 0 };
    double ms_to_next { 0 };
};
SpritePlayPosition sprite_play_position(SpritePlay const& play, double since_ms);

struct PetSpriteFrame;

// When the play's next row is due `since_ms` after the play began: the
// frame takes that row and the play becomes that row's, begun at the turn;
// the milliseconds by which the play's start moved, none when nothing
// changed.
std::optional<double> sprite_play_take_next_row(SpritePlay& play, PetSpriteFrame& frame, double since_ms);

// The milliseconds until the play shows another column or row.
double sprite_play_ms_to_change(SpritePlay const& play, double since_ms);

struct PetSpriteFrame {
    // The sheet's URL as the page loads it (app:// or asset://).
    std::string sheet;
    int columns { 1 };
    int rows { 1 };
    int row { 0 };
    int column { 0 };
    // 1, or -1 for a sheet drawn mirrored left to right.
    int mirror { 1 };
    // Degrees, clockwise, about the box's centre.
    double rotation { 0 };
    // The cell is shifted down by this many points and as much is cut off
    // its bottom, so the row's lowest drawn pixels end at the box's bottom.
    double foot_offset { 0 };
    // The pet's box in window points; the cell is drawn scaled to it.
    LogicalRect box;
    // The keyboard-focus glow instead of the drop shadow.
    bool glow { false };
    // A teleport's effects: the whole pet scaled about the box's centre and
    // faded, and the glows it animates around the sprite.
    double scale { 1 };
    double opacity { 1 };
    std::vector<SpriteGlow> effect_glows;
    bool visible { true };
    // The window's new frame when it moves in the same step.
    std::optional<LogicalRect> window;
    // The row to play from here on; without it the frame stands (and any
    // play before stops).
    std::optional<SpritePlay> play;

    bool operator==(PetSpriteFrame const&) const = default;
};

// Checks and reads the command's argument (an object with the fields
// above; see the page's sprite drawing for the names).
Result<PetSpriteFrame> read_pet_sprite_frame(Json const& value);
// The fields read_pet_sprite_frame takes, for the pages' types and the tests.
ipc::ShapeRef pet_sprite_frame_shape();

// An affine map (cairo's layout: x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0).
struct SpriteMatrix {
    double xx { 1 }, yx { 0 }, xy { 0 }, yy { 1 }, x0 { 0 }, y0 { 0 };
};

// From the cell's own box (0,0)-(width,height) to window points: shifted
// by the foot offset, mirrored and turned about the box's centre.
SpriteMatrix sprite_cell_matrix(PetSpriteFrame const& frame);

// The part of the cell's own box that is drawn (the foot offset cut off its
// bottom), and its bounding box in window points once placed.
LogicalRect sprite_cell_clip(PetSpriteFrame const& frame);
LogicalRect sprite_drawn_bounds(PetSpriteFrame const& frame);

// The cell's rectangle in the sheet's pixels, for a sheet of this size.
LogicalRect sheet_cell_rect(PetSpriteFrame const& frame, int sheet_width, int sheet_height);

// Where a sheet's bytes come from: a file of the embedded pages or a file
// on disk inside the asset scope.
struct SheetSource {
    enum class Kind { PageResource, File } kind { Kind::PageResource };
    std::string path;
};

// Resolves the page's sheet URL with the scheme handlers' checks; anything
// else is refused.
Result<SheetSource> resolve_sheet_url(std::string_view url, AssetScope const& scope);

// Draws the frame in the pet window `label` (and moves the window first
// when the frame carries one).
Result<void> draw_pet_sprite(AppHandle& app, std::string_view label, PetSpriteFrame const& frame);

void register_pet_sprite_commands(ipc::CommandTable& table);

}
