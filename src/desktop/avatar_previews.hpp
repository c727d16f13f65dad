#pragma once

// The settings window's avatar previews as the shell draws them: the page
// decides which cards show, the frames each plays and where each card's
// preview box stands in the window, and sends `show_avatar_previews` when
// any of that changes (layout, scroll, the list, a layer of the page over
// the cards). The shell draws each card's frame over the web view and steps
// the frames on its own timer, repainting only the cards' boxes, so a
// preview step costs the web page no frame at all.

#include "core/app_handle.hpp"
#include "core/geometry.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

#include <compare>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::desktop {

// Bounds of what a page may ask for: more cards than any avatar library
// holds, a box as large as the window, a loop of one frame per column.
inline constexpr std::size_t avatar_previews_max = 256;
inline constexpr std::size_t avatar_preview_covers_max = 16;
inline constexpr std::size_t avatar_preview_steps_max = 64;
inline constexpr std::size_t avatar_preview_sheet_url_max = 4096;
inline constexpr double avatar_preview_box_max = 512;
inline constexpr double avatar_preview_position_limit = 100000;
inline constexpr double avatar_preview_interval_min_ms = 16;
inline constexpr double avatar_preview_interval_max_ms = 60000;
inline constexpr std::size_t avatar_previews_args_max_bytes = 1024 * 1024;

// One card's preview: a row of a sheet of `columns` x `rows` cells, the
// column shown at each step of the shared step grid, drawn scaled into
// `box` (window points) with its corners rounded by `radius`, shifted down
// by `foot_offset` points and as much cut off its bottom.
struct AvatarPreview {
    // The sheet's URL as the page loads it (app:// or asset://).
    std::string sheet;
    int columns { 1 };
    int rows { 1 };
    int row { 0 };
    std::vector<int> steps;
    double foot_offset { 0 };
    double radius { 0 };
    LogicalRect box;

    bool operator==(AvatarPreview const&) const = default;
};

// Everything the shell draws: the cards, the part of the window they may
// show in (the scrolling panel's box), what the page draws over them there
// (left undrawn), and the time each step shows.
struct AvatarPreviewScene {
    std::vector<AvatarPreview> previews;
    LogicalRect clip;
    std::vector<LogicalRect> covers;
    double interval_ms { 1000 };

    bool operator==(AvatarPreviewScene const&) const = default;
};

// Checks and reads the command's argument (see the page's native previews
// for the names).
Result<AvatarPreviewScene> read_avatar_preview_scene(Json const& value);
// The fields read_avatar_preview_scene takes, for the pages' types and the tests.
ipc::ShapeRef avatar_preview_scene_shape();

// A part of a card drawn, in whole window points.
struct PreviewPart {
    int x { 0 }, y { 0 }, width { 0 }, height { 0 };

    bool operator==(PreviewPart const&) const = default;
};

// The parts of a card's box the shell draws: the box (its pixels touched at
// all) inside the clip (only its whole pixels), without the covers (every
// pixel they touch). Empty when nothing of it shows.
std::vector<PreviewPart> avatar_preview_visible_parts(LogicalRect const& box, LogicalRect const& clip, std::vector<LogicalRect> const& covers);

// The step of the shared grid `since_ms` after the loops started, and the
// time until the next one.
struct AvatarPreviewStep {
    std::size_t index { 0 };
    double ms_to_next { 0 };
};
AvatarPreviewStep avatar_preview_step_at(double interval_ms, double since_ms);

// The column a card shows at a step of the grid.
int avatar_preview_column(AvatarPreview const& preview, std::size_t step);

// What a card's frames are cut for: its sheet's row, the box's size, foot
// offset and corners, at the window's scale. Cards that agree share frames.
struct AvatarPreviewCut {
    std::string sheet;
    int columns { 1 };
    int rows { 1 };
    int row { 0 };
    double width { 0 };
    double height { 0 };
    double foot_offset { 0 };
    double radius { 0 };
    int scale { 1 };

    auto operator<=>(AvatarPreviewCut const&) const = default;
};
AvatarPreviewCut avatar_preview_cut(AvatarPreview const& preview, int scale);

// What a scene asks of the frames held: the cuts to make (each once) and the
// held ones no card of it needs, which go. A scene without cards (a layer
// over the whole window) lets none go: the same cards come back with it.
// Where the cards show is no part of it: a hidden window's scene (its cards
// shown nowhere) keeps their frames, or has them cut for the next show.
struct AvatarPreviewCutPlan {
    std::vector<AvatarPreviewCut> cut;
    std::vector<AvatarPreviewCut> drop;
};
AvatarPreviewCutPlan plan_avatar_preview_cuts(std::set<AvatarPreviewCut> const& held, AvatarPreviewScene const& scene, int scale);

// Draws the previews in the window `label` (the settings window only).
Result<void> show_avatar_previews(AppHandle& app, std::string_view label, AvatarPreviewScene const& scene);

void register_avatar_preview_commands(ipc::CommandTable& table);

}
