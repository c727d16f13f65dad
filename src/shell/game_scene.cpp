/*
 * Turns the last scene received into a list of drawn pieces for a given moment, and tells when
 * that list next changes. take stores a scene with its arrival time, place_still prepares the
 * boxes that do not move, and pieces_at then works out the rest from the time passed since
 * arrival. The list runs from back to front: platforms, tokens, fading tokens, scoreboard, bubble,
 * bar. place_still and pieces_at must be given the same window origin, or the still boxes drift
 * from the tokens. Pieces point at images the painter keeps, and pieces_at also drops fades and
 * bubbles that have run out.
 */
#include "shell/game_scene.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mirevan::shell {

using desktop::GameToken;
using desktop::TokenStyle;

namespace {

// A token's rounding: a disc, or the boss's rounded square.
double token_corner(TokenStyle style, double radius) { return style == TokenStyle::Boss ? std::min(11.0, radius) : radius; }

// How far the page's bubble lies lowered while it comes and goes.
constexpr double game_bubble_rise = 8;

// Compares the fields the painter keys its bubble looks by, leaving out id, place and times, so a
// bubble sent again elsewhere or with another countdown keeps its image. A field that comes to
// affect the drawing belongs both here and in that key.
bool same_bubble_look(desktop::GameBubble const& a, desktop::GameBubble const& b)
{
    return a.text == b.text && a.width == b.width && a.min_height == b.min_height && a.below == b.below && a.scale == b.scale && a.text_size == b.text_size
        && a.light == b.light;
}

}

// Works from the old scene before replacing it: the fades need the old tokens, m_scene.time_ms and
// m_received to find where a token stood at `now`, and field_changed needs the old field. The
// still pieces are not rebuilt here; until place_still runs again they show the earlier scene.
bool GameScenePieces::take(desktop::GameScene const& scene, gint64 now, bool composited)
{
    // Tokens caught since the last scene fade out where they stood.
    if (m_scene.visible) {
        // Microseconds to milliseconds, the unit of the motions and countdowns.
        double const since = double(now - m_received) / 1000;
        for (auto const& old : m_scene.tokens) {
            if (old.collected)
                continue;
            // A fade needs the token present in both scenes and newly marked collected. One that
            // is simply missing from the new scene disappears without a fade.
            auto const next = std::find_if(scene.tokens.begin(), scene.tokens.end(), [&](auto const& t) { return t.id == old.id; });
            // The key carries `now`, so a token caught, brought back and caught again gets a
            // separate key for its second fade.
            if (next != scene.tokens.end() && next->collected)
                m_fading.push_back({ old, desktop::game_token_place(old, m_scene.time_ms, since), now,
                    std::make_shared<std::string const>("fading:" + old.id + ":" + std::to_string(now)) });
        }
    }
    // Built afresh and then swapped in, so ids that left the scene are forgotten; a token that
    // returns later starts its loop anew.
    std::map<std::string, gint64> loops;
    m_token_entries.clear();
    m_token_entries.reserve(scene.tokens.size());
    for (auto const& token : scene.tokens) {
        auto it = m_loop_started.find(token.id);
        auto const started = loops[token.id] = it != m_loop_started.end() ? it->second : now;
        // Collected tokens get an entry too, which keeps the entries at the same indices as
        // m_scene.tokens; pieces_at pairs the two by index.
        m_token_entries.push_back({ std::make_shared<std::string const>("token:" + token.id), started });
    }
    m_loop_started = std::move(loops);
    // Also true when the last scene was not visible, even if the field is equal, since nothing of
    // it was on show.
    auto const field_changed = !(m_scene.field == scene.field) || !m_scene.visible;
    m_scene = scene;
    m_received = now;
    take_bubble(scene.bubble, now, composited);
    return field_changed;
}

// take_bubble drops the pointers to the bubble's and bar's images before forget_bubbles lets go of
// those images. m_step_changes stays, as it depends on style and step count alone and serves the
// next game too.
void GameScenePieces::clear(desktop::GameScene const& scene, gint64 now)
{
    m_scene = scene;
    m_fading.clear();
    m_still_below.clear();
    m_still_above.clear();
    m_loop_started.clear();
    m_token_entries.clear();
    take_bubble(std::nullopt, now, false);
    m_painter.forget_bubbles();
}

// The platforms and the scoreboard where the scene puts them, drawn once
// for the scene: they stand still while it lasts.
void GameScenePieces::place_still(int origin_x, int origin_y)
{
    m_still_below.clear();
    m_still_above.clear();
    if (!m_scene.visible)
        return;
    double const ox = origin_x;
    double const oy = origin_y;
    // A still box at its world rectangle, on whole pixels: a plain copy
    // wherever a moving piece has it drawn again.
    auto place_box = [&](GameDrawn& piece, GameImage const& image, LogicalRect const& rect, double radius) {
        piece.image = &image;
        // The corner is rounded while the size is kept: a box at 120.4 with the window at 20 lands
        // at 100.
        piece.x = std::round(rect.x - ox);
        piece.y = std::round(rect.y - oy);
        auto* surface = image.surface.get();
        // The two extra points make up for flooring the near edge when the anchor is fractional.
        piece.bounds = { int(std::floor(piece.x - image.anchor_x)), int(std::floor(piece.y - image.anchor_y)),
            cairo_image_surface_get_width(surface) + 2, cairo_image_surface_get_height(surface) + 2 };
        piece.shape_x = piece.x;
        piece.shape_y = piece.y;
        piece.shape_width = rect.width;
        piece.shape_height = rect.height;
        piece.shape_radius = radius;
    };
    int index = 0;
    for (auto const& platform : m_scene.platforms) {
        GameDrawn piece;
        // A platform that changes is another piece.
        piece.key = std::make_shared<std::string const>("platform:" + std::to_string(index++) + ":" + std::to_string(platform.rect.x) + ":"
            + std::to_string(platform.rect.y) + ":" + std::to_string(platform.rect.width));
        // A radius of half the height gives the platform fully round ends.
        place_box(piece, m_painter.platform_image(platform), platform.rect, platform.rect.height / 2);
        m_still_below.push_back(std::move(piece));
    }
    if (m_scene.scoreboard) {
        auto const& board = *m_scene.scoreboard;
        GameDrawn piece;
        piece.key = std::make_shared<std::string const>("scoreboard:" + board.label + "\n" + board.value + "\n" + board.hint);
        place_box(piece, m_painter.scoreboard_image(board), board.rect, 16);
        m_still_above.push_back(std::move(piece));
    }
}

// Starts from "never changes" and lets every moving or stepping piece pull m_next_change earlier,
// so a scene with nothing left to move asks for no further frame.
gint64 GameScenePieces::pieces_at(gint64 now, GameFrameSpot const& spot, std::vector<GameDrawn>& out)
{
    auto* self = this;
    out.clear();
    m_next_change = G_MAXINT64;
    if (!m_scene.visible)
        return m_next_change;
    // Clamped to `now`: a change already overdue means the next frame, not a moment in the past.
    auto due = [&](gint64 at) { m_next_change = std::min(m_next_change, std::max(at, now)); };
    int const scale = spot.scale;
    double const ox = spot.origin_x;
    double const oy = spot.origin_y;
    out.insert(out.end(), m_still_below.begin(), m_still_below.end());
    double const since = double(now - m_received) / 1000;
    auto add_token = [&](GameToken const& token, desktop::GamePoint place, double loop_ms, double opacity, double grow,
                         std::shared_ptr<std::string const> const& key) {
        GameDrawn piece;
        piece.key = key;
        // Uncollected tokens come with grow 1 and opacity 1 and take this path, where the turn and
        // scale are already in the image and only its place is left to work out.
        if (grow == 1 && opacity >= 1) {
            // Its look at the loop's step, its anchor on a whole device
            // pixel: nothing changes between two steps.
            int const steps = desktop::game_token_pose_steps(token.style, token.radius, scale);
            int const step = desktop::game_token_pose_step(token.style, steps, loop_ms);
            // The pose is taken at the step's own phase, not at loop_ms, so that place and shape
            // agree with the image drawn for that step: step 3 of 12 is phase 0.25.
            auto const pose = desktop::game_token_pose_at(token.style, double(step) / steps);
            piece.image = &self->m_painter.posed_token_image(token, step, steps);
            piece.posed = true;
            // The loop's own shift is added before snapping, so the sum is rounded once. At scale
            // 2, device pixel 201 becomes 100.5 points.
            piece.device_x = desktop::game_device_pixel(place.x - ox + pose.dx, scale);
            piece.device_y = desktop::game_device_pixel(place.y - oy + pose.dy, scale);
            piece.x = double(piece.device_x) / scale;
            piece.y = double(piece.device_y) / scale;
            auto* surface = piece.image->surface.get();
            piece.bounds = game_image_bounds(piece.device_x, piece.device_y, scale, piece.image->anchor_x, piece.image->anchor_y,
                cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface));
            // One that stands still changes at its loop's next step; one
            // that moves, at every frame.
            auto const& m = token.motion;
            if (m.vx == 0 && m.vy == 0 && m.sway_x.amplitude == 0 && m.sway_y.amplitude == 0) {
                // Worked out once per style and step count, then reused at each frame; an empty
                // list stands for not yet worked out.
                auto& changes = self->m_step_changes[{ int(token.style), steps }];
                if (changes.empty())
                    changes = desktop::game_token_step_changes(token.style, steps);
                // Rounded up so the frame does not come just before the change and find the old
                // step: 12.3456 ms becomes 12346 microseconds.
                due(now + gint64(std::ceil(desktop::game_token_until_step_change(token.style, changes, loop_ms) * 1000)));
            } else {
                due(now);
            }
            double const rx = token.radius * pose.scale_x;
            double const ry = token.radius * pose.scale_y;
            piece.shape_x = piece.x - rx;
            piece.shape_y = piece.y - ry;
            piece.shape_width = 2 * rx;
            piece.shape_height = 2 * ry;
            // A turned box's corners reach past the upright one's: its shape
            // keeps inside the turned edge.
            piece.shape_radius = token_corner(token.style, token.radius) * std::min(pose.scale_x, pose.scale_y);
            if (token.style == TokenStyle::Boss && pose.rotation != 0) {
                // With radius 20 and a turn of 6 degrees this is 20 × 0.1045 × 1.414, about 2.96
                // points off each side. The absolute value makes a turn either way shrink the box.
                double const inset = token.radius * std::sin(std::abs(pose.rotation) * std::numbers::pi / 180) * std::numbers::sqrt2;
                piece.shape_x += inset;
                piece.shape_y += inset;
                piece.shape_width -= 2 * inset;
                piece.shape_height -= 2 * inset;
            }
            out.push_back(std::move(piece));
            return;
        }
        // Growth and fading run on continuously, so this path asks for the very next frame.
        due(now);
        piece.image = &self->m_painter.token_image(token, false);
        if (token.style == TokenStyle::Boss)
            piece.bright = &self->m_painter.token_image(token, true);
        auto* surface = piece.image->surface.get();
        // Half the diagonal, so the bounds below hold the image at whatever angle it is turned.
        double const reach = std::hypot(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)) / 2;
        // Grown in steps of a device pixel at the image's edge, faded in
        // steps too small to see.
        double const per_scale = reach * scale;
        // An image of 60 by 80 has reach 50, so at scale 2 there are 100 steps to a scale of 1:
        // grow 1.234 becomes step 123, or 1.23. Opacity 0.7 becomes step 22, or 0.6875. Drawing
        // from the steps rather than the raw values lets frames with equal steps count as the same
        // look.
        piece.scale_step = int(std::lround(grow * per_scale));
        piece.opacity_step = int(std::lround(opacity * game_opacity_steps));
        grow = piece.scale_step / per_scale;
        opacity = piece.opacity_step / game_opacity_steps;
        piece.pose = desktop::game_token_pose(token.style, loop_ms);
        piece.pose.scale_x *= grow;
        piece.pose.scale_y *= grow;
        piece.opacity = opacity;
        piece.device_x = desktop::game_device_pixel(place.x - ox + piece.pose.dx, scale);
        piece.device_y = desktop::game_device_pixel(place.y - oy + piece.pose.dy, scale);
        piece.x = double(piece.device_x) / scale;
        piece.y = double(piece.device_y) / scale;
        double const half = reach * std::max(piece.pose.scale_x, piece.pose.scale_y);
        // The extra points around the box leave room for rounding and for smoothed edges.
        piece.bounds = { int(std::floor(piece.x - half)) - 1, int(std::floor(piece.y - half)) - 1, int(std::ceil(2 * half)) + 3, int(std::ceil(2 * half)) + 3 };
        // Tests the stepped opacity, so a token counts as solid until its fade falls below about
        // 0.984, where it rounds to step 31.
        piece.solid = opacity >= 1;
        double const rx = token.radius * piece.pose.scale_x;
        double const ry = token.radius * piece.pose.scale_y;
        piece.shape_x = piece.x - rx;
        piece.shape_y = piece.y - ry;
        piece.shape_width = 2 * rx;
        piece.shape_height = 2 * ry;
        piece.shape_radius = token_corner(token.style, token.radius) * std::min(piece.pose.scale_x, piece.pose.scale_y);
        out.push_back(std::move(piece));
    };
    for (std::size_t i = 0; i < m_scene.tokens.size() && i < m_token_entries.size(); ++i) {
        auto const& token = m_scene.tokens[i];
        if (token.collected)
            continue;
        auto const& entry = m_token_entries[i];
        // Two clocks run here: the look counts from when the token's loop began, the motion from
        // when this scene arrived. A new scene therefore restarts the second without making the
        // look jump.
        double const loop_ms = double(now - entry.loop_started) / 1000;
        add_token(token, desktop::game_token_place(token, m_scene.time_ms, since), loop_ms, 1, 1, entry.key);
    }
    bool const composited = spot.composited;
    for (auto it = self->m_fading.begin(); it != self->m_fading.end();) {
        double const part = double(now - it->started) / 1000 / desktop::game_token_fade_ms;
        // Without a compositor a caught token goes at once (a half-drawn
        // fade shows dark there).
        if (part >= 1 || !composited) {
            it = self->m_fading.erase(it);
            continue;
        }
        // Halfway through, the token is drawn at opacity 0.5 and 1.4 times its size. The loop time
        // stays 0, so its pose holds still while it grows at the place where it was caught.
        add_token(it->token, it->place, 0, 1 - part, 1 + 0.8 * part, it->key);
        ++it;
    }
    out.insert(out.end(), m_still_above.begin(), m_still_above.end());
    add_bubble(out, now, spot);
    return m_next_change;
}

// Identity is the bubble's id, while its image depends on its look; the two are checked apart, so
// a known bubble with new text is redrawn without restarting its countdown.
void GameScenePieces::take_bubble(std::optional<desktop::GameBubble> const& bubble, gint64 now, bool composited)
{
    if (!bubble) {
        m_bubble.reset();
        m_bubble_image = nullptr;
        m_bar_image = nullptr;
        m_bar_fill = -1;
        return;
    }
    bool const same = m_bubble && m_bubble->id == bubble->id;
    bool const same_look = same && same_bubble_look(*m_bubble, *bubble);
    // The same bubble keeps the countdown it began with.
    auto next = *bubble;
    if (same) {
        // The time since m_bubble_received is added to elapsed_ms later, and that moment is kept
        // too. Taking the newly sent value would count time twice: a bubble sent again after 2000
        // ms with elapsed 2000 would read as 4000.
        next.elapsed_ms = m_bubble->elapsed_ms;
    } else {
        // One that takes the place of a bubble shown changes its text in
        // place, as the page's does.
        bool const showing = m_bubble && desktop::game_bubble_progress(*m_bubble, double(now - m_bubble_received) / 1000) > 0;
        m_bubble_appears = !showing && composited;
        m_bubble_received = now;
        m_bubble_key = std::make_shared<std::string const>("bubble:" + std::to_string(bubble->id));
    }
    m_bubble = next;
    // A new look brings a new layout, so the bar image made for the old one is dropped as well;
    // fill -1 marks that none has been chosen.
    if (!same_look) {
        auto const& look = m_painter.bubble_look(next);
        m_bubble_image = look.image.get();
        m_bubble_layout = look.layout;
        m_bar_image = nullptr;
        m_bar_fill = -1;
    }
}

void GameScenePieces::add_bubble(std::vector<GameDrawn>& out, gint64 now, GameFrameSpot const& spot)
{
    // Without the pet's place nothing is drawn and no change is asked for, but the countdown goes
    // on, as it is measured from arrival.
    if (!m_bubble || !m_bubble_image || !spot.pet_place)
        return;
    auto const& bubble = *m_bubble;
    double const since = double(now - m_bubble_received) / 1000;
    bool const composited = spot.composited;
    auto const pose = desktop::game_bubble_pose(bubble, since, m_bubble_appears);
    // Without a compositor it goes in one step (a fade would show dark).
    if (pose.gone || (!composited && desktop::game_bubble_progress(bubble, since) <= 0)) {
        // `bubble` refers into m_bubble, which this empties, so nothing may read it afterwards.
        take_bubble(std::nullopt, now, composited);
        return;
    }
    auto const& layout = m_bubble_layout;
    auto const* image = m_bubble_image;
    int const scale = spot.scale;
    auto const& pet_place = *spot.pet_place;
    // Both pieces are anchored at the edge the tail leaves from, the
    // middle of it, which is where the page's bubble grows from.
    double const left = std::round(pet_place.first + bubble.x - spot.origin_x);
    double const top = std::round(pet_place.second + bubble.y - spot.origin_y);
    double const origin_x = left + image->anchor_x;
    // A bubble above the pet hangs from its lower edge: with height 41.3 the anchor lies 42 points
    // under the top. One below the pet is anchored at its top edge.
    double const origin_y = top + (bubble.below ? 0 : std::ceil(layout.height));
    bool const moving = pose.opacity < 1 || pose.scale != 1 || pose.dy != 0;
    if (moving) {
        m_next_change = std::min(m_next_change, now);
    } else {
        // Still, it changes when the bar's fill loses a point, or when its
        // countdown ends.
        double const remaining_ms = bubble.duration_ms - bubble.elapsed_ms - since;
        int const fill = desktop::game_bubble_fill_width(bubble, layout, since);
        double until = remaining_ms;
        // The wait until the remaining share falls to half a point under the present fill. With
        // 5000 ms in all, a bar 100 wide, 3000 ms left and fill 60, that is 3000 - 59.5 / 100 ×
        // 5000, or 25 ms.
        if (fill > 0 && layout.bar_width > 0)
            until = remaining_ms - (fill - 0.5) / layout.bar_width * bubble.duration_ms;
        // At least one millisecond ahead, so a result of zero or less cannot ask for the same
        // moment again.
        m_next_change = std::min(m_next_change, now + gint64(std::ceil(std::max(1.0, until) * 1000)));
    }
    // Gives body and bar the same anchor point in the window, so both shrink and sink as one
    // although they are separate images.
    auto place = [&](GameDrawn& piece, GameImage const* shown) {
        piece.image = shown;
        auto* surface = shown->surface.get();
        piece.x = origin_x;
        piece.y = origin_y;
        piece.device_x = int(origin_x) * scale;
        piece.device_y = int(origin_y) * scale;
        piece.bounds = { int(piece.x - shown->anchor_x), int(piece.y - shown->anchor_y), cairo_image_surface_get_width(surface),
            cairo_image_surface_get_height(surface) };
        if (!moving) {
            piece.posed = true;
            return;
        }
        // Shrunk towards the anchor and lowered by at most 8 points, at
        // whole device pixels and in steps too small to see.
        piece.device_y = desktop::game_device_pixel(piece.y + pose.dy, scale);
        piece.y = double(piece.device_y) / scale;
        // The whole diagonal here, not half as for tokens: the anchor sits at an edge, so a far
        // corner can be more than half a diagonal away.
        double const per_scale = std::hypot(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)) * scale;
        piece.scale_step = int(std::lround(pose.scale * per_scale));
        piece.opacity_step = int(std::lround(pose.opacity * game_opacity_steps));
        piece.pose.scale_x = piece.scale_step / per_scale;
        piece.pose.scale_y = piece.pose.scale_x;
        piece.opacity = piece.opacity_step / game_opacity_steps;
        // While it comes or goes the bubble is left out of the window's solid shape.
        piece.solid = false;
        piece.bounds.x -= 1;
        piece.bounds.width += 2;
        // Shrinking stays inside the full-size box, but lowering does not: 8 points for the drop
        // and one for rounding.
        piece.bounds.height += int(std::ceil(game_bubble_rise)) + 1;
    };
    GameDrawn body;
    body.key = m_bubble_key;
    place(body, image);
    body.shape_x = left;
    body.shape_y = top;
    body.shape_width = layout.width;
    body.shape_height = layout.height;
    body.shape_radius = layout.radius;
    // A copy, moved from the bubble's box to the window. Shifting the kept layout itself would
    // push the tail further at every frame.
    auto tail = layout.tail_outer;
    tail.left += left;
    tail.right += left;
    tail.tip_x += left;
    tail.base_y += top;
    tail.tip_y += top;
    body.tail = tail;
    out.push_back(std::move(body));
    // The bar: drawn again only when its fill changes by a whole point.
    int const fill = desktop::game_bubble_fill_width(bubble, layout, since);
    if (fill != m_bar_fill || !m_bar_image) {
        // The anchor is measured from the bar's own corner: with left 100, bar_x 12.4 and origin_x
        // 190 it is 190 - 112 = 78. The bubble's place cancels out of it, so the kept image still
        // fits when the pet moves.
        m_bar_image = &m_painter.bar_image(layout, fill, origin_x - (left + std::round(layout.bar_x)), origin_y - (top + std::round(layout.bar_y)));
        m_bar_fill = fill;
    }
    // One key serves every bubble's bar, as at most one bubble is held at a time.
    static auto const bar_key = std::make_shared<std::string const>("bubble-bar");
    GameDrawn bar;
    bar.key = bar_key;
    place(bar, m_bar_image);
    // The body's shape already covers the bar, so it adds none of its own.
    bar.solid = false;
    out.push_back(std::move(bar));
}

}
