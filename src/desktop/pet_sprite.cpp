/*
 * Turns the sprite frame the page sends as JSON into a checked PetSpriteFrame, works out which
 * cell shows and where the pet stands at a given time, and hands the frame to the pet window.
 * Reading follows an order, because the grid and the box set the limits of later fields. The play
 * and move functions count from a time the caller passes in and keep no clock;
 * sprite_play_take_next_row alone changes the play and frame it is given. The matrix, clip and
 * bounds functions share one geometry, so a change to one has to be carried to the others.
 */
#include "desktop/pet_sprite.hpp"

#include "core/asset_url.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/window_layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace mirevan::desktop {

namespace {

Result<double> read_number(Json const& object, char const* key, double low, double high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return make_error(std::string("sprite field ") + key + " must be a number");
    double value = it->get<double>();
    // NaN fails both comparisons, so it needs the finite check to be refused. The limits
    // themselves are allowed values.
    if (!std::isfinite(value) || value < low || value > high)
        return make_error(std::string("sprite field ") + key + " is out of range");
    return value;
}

Result<int> read_integer(Json const& object, char const* key, int low, int high)
{
    MIREVAN_TRY_ASSIGN(double value, read_number(object, key, low, high));
    // A number such as 3.0 passes and 3.5 does not. The range was checked against int limits
    // first, so the cast below cannot overflow.
    if (value != std::floor(value))
        return make_error(std::string("sprite field ") + key + " must be a whole number");
    return static_cast<int>(value);
}

Result<bool> read_flag(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return make_error(std::string("sprite field ") + key + " must be true or false");
    return it->get<bool>();
}

// `what` names the rectangle only when it is not an object; an error in a side names that side. A
// width or height of 0 is accepted.
Result<LogicalRect> read_rect(Json const& value, char const* what, double position_limit, double size_limit)
{
    if (!value.is_object())
        return make_error(std::string("sprite field ") + what + " must be an object");
    LogicalRect rect;
    MIREVAN_TRY_ASSIGN(rect.x, read_number(value, "x", -position_limit, position_limit));
    MIREVAN_TRY_ASSIGN(rect.y, read_number(value, "y", -position_limit, position_limit));
    MIREVAN_TRY_ASSIGN(rect.width, read_number(value, "width", 0, size_limit));
    MIREVAN_TRY_ASSIGN(rect.height, read_number(value, "height", 0, size_limit));
    return rect;
}

struct Point {
    double x, y;
};

// Maps a point of the cell to the window: the 2x2 part turns and mirrors it, then x0 and y0 shift
// it.
Point apply(SpriteMatrix const& m, double x, double y) { return { m.xx * x + m.xy * y + m.x0, m.yx * x + m.yy * y + m.y0 }; }

Result<std::vector<int>> read_play_columns(Json const& value, int grid_columns)
{
    std::vector<int> read;
    auto columns = value.find("columns");
    // An empty list has to be refused: sprite_play_take_next_row takes the first column without a
    // check, and read_sprite_play limits the index to the list's size less one.
    if (columns == value.end() || !columns->is_array() || columns->empty() || columns->size() > std::size_t(sprite_grid_max))
        return make_error("sprite play columns must be a list of 1 to 64 columns");
    for (auto const& column : *columns) {
        // Compared as 64-bit before it is read as int, so a large number is refused and not cut
        // down to a column that happens to fit.
        if (!column.is_number_integer() || column.get<int64_t>() < 0 || column.get<int64_t>() >= grid_columns)
            return make_error("each sprite play column must be a column of the grid");
        read.push_back(column.get<int>());
    }
    return read;
}

// Reads the row that takes over during a play. It is held to the same grid and box as the frame,
// since sprite_play_take_next_row later copies its values into that frame unchecked.
Result<SpriteNextRow> read_next_row(Json const& value, int grid_columns, int grid_rows, double box_height)
{
    if (!value.is_object())
        return make_error("sprite field next must be an object");
    SpriteNextRow next;
    MIREVAN_TRY_ASSIGN(next.at_ms, read_number(value, "at", 0, sprite_move_duration_max_ms));
    MIREVAN_TRY_ASSIGN(next.row, read_integer(value, "row", 0, grid_rows - 1));
    MIREVAN_TRY_ASSIGN(next.mirror, read_integer(value, "mirror", -1, 1));
    // The range -1 to 1 lets 0 through, and a mirror of 0 would flatten the cell to no width in
    // sprite_cell_matrix.
    if (next.mirror == 0)
        return make_error("sprite field mirror must be 1 or -1");
    MIREVAN_TRY_ASSIGN(next.foot_offset, read_number(value, "footOffset", 0, box_height));
    MIREVAN_TRY_ASSIGN(next.columns, read_play_columns(value, grid_columns));
    MIREVAN_TRY_ASSIGN(next.interval_ms, read_number(value, "interval", sprite_play_interval_min_ms, sprite_play_interval_max_ms));
    return next;
}

// Needs the frame's columns, rows and box already read, as they limit the play's columns and the
// next row.
Result<SpritePlay> read_sprite_play(Json const& value, PetSpriteFrame const& frame)
{
    int const grid_columns = frame.columns;
    if (!value.is_object())
        return make_error("sprite field play must be an object");
    SpritePlay play;
    MIREVAN_TRY_ASSIGN(play.columns, read_play_columns(value, grid_columns));
    // A missing `next` and a null one mean the same: no row follows. `move`, `steps` and `places`
    // below are treated alike.
    if (auto next = value.find("next"); next != value.end() && !next->is_null()) {
        MIREVAN_TRY_ASSIGN(auto read, read_next_row(*next, grid_columns, frame.rows, frame.box.height));
        play.next = std::move(read);
    }
    MIREVAN_TRY_ASSIGN(play.interval_ms, read_number(value, "interval", sprite_play_interval_min_ms, sprite_play_interval_max_ms));
    // The index counts within the play's own list, not the grid, so the list has to be read before
    // it: with columns 2, 5, 7 an index of 1 shows grid column 5.
    MIREVAN_TRY_ASSIGN(play.index, read_integer(value, "index", 0, int(play.columns.size()) - 1));
    // The time already spent on the current column may equal the interval; sprite_play_position
    // then counts that turn as made.
    MIREVAN_TRY_ASSIGN(play.elapsed_ms, read_number(value, "elapsed", 0, play.interval_ms));
    if (auto move = value.find("move"); move != value.end() && !move->is_null()) {
        if (!move->is_object())
            return make_error("sprite field move must be an object");
        SpriteMove read;
        MIREVAN_TRY_ASSIGN(read.from_x, read_number(*move, "fromX", -pet_position_limit, pet_position_limit));
        MIREVAN_TRY_ASSIGN(read.from_y, read_number(*move, "fromY", -pet_position_limit, pet_position_limit));
        MIREVAN_TRY_ASSIGN(read.to_x, read_number(*move, "toX", -pet_position_limit, pet_position_limit));
        MIREVAN_TRY_ASSIGN(read.to_y, read_number(*move, "toY", -pet_position_limit, pet_position_limit));
        // A duration of 0 is allowed: sprite_move_place then answers the end place at once.
        MIREVAN_TRY_ASSIGN(read.duration_ms, read_number(*move, "duration", 0, sprite_move_duration_max_ms));
        MIREVAN_TRY_ASSIGN(read.rate, read_number(*move, "rate", sprite_move_rate_min, sprite_move_rate_max));
        if (auto steps = move->find("steps"); steps != move->end() && !steps->is_null()) {
            if (!steps->is_object())
                return make_error("sprite field steps must be an object");
            SpriteMoveSteps path;
            MIREVAN_TRY_ASSIGN(path.step_ms, read_number(*steps, "step", sprite_move_step_min_ms, sprite_move_step_max_ms));
            MIREVAN_TRY_ASSIGN(path.elapsed_ms, read_number(*steps, "elapsed", 0, path.step_ms));
            if (auto places = steps->find("places"); places != steps->end() && !places->is_null()) {
                if (!places->is_array() || places->empty() || places->size() > sprite_move_places_max)
                    return make_error("sprite move places must be a list of 1 to 1000 places");
                for (auto const& place : *places) {
                    if (!place.is_array() || place.size() != 2 || !place[0].is_number() || !place[1].is_number())
                        return make_error("each sprite move place must be two numbers");
                    double const x = place[0].get<double>();
                    double const y = place[1].get<double>();
                    // Places are offsets from the move's start, not positions, since
                    // sprite_move_place adds them to from_x and from_y. Each offset is held to the
                    // position limit by itself; the sum is not checked here.
                    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > pet_position_limit || std::abs(y) > pet_position_limit)
                        return make_error("a sprite move place is out of range");
                    path.places.emplace_back(x, y);
                }
                // With places given the move is complete, so the function returns before the axis
                // fields, which may then be missing.
                read.steps = std::move(path);
                play.move = read;
                return play;
            }
            // The pairs point at the axes inside `path`, so the loop fills it in place, reading
            // velocityX, accelerationX and limitX and then the same for Y.
            for (auto const& [axis, axis_suffix] : { std::pair { &path.x, "X" }, std::pair { &path.y, "Y" } }) {
                char const* suffix = axis_suffix;
                auto const name = [suffix](char const* field) { return std::string(field) + suffix; };
                MIREVAN_TRY_ASSIGN(axis->velocity, read_number(*steps, name("velocity").c_str(), -sprite_move_speed_max, sprite_move_speed_max));
                // Acceleration is a size without direction, so it starts at 0; stepped_offset gets
                // the direction from comparing the velocity with the limit.
                MIREVAN_TRY_ASSIGN(axis->acceleration, read_number(*steps, name("acceleration").c_str(), 0, sprite_move_acceleration_max));
                MIREVAN_TRY_ASSIGN(axis->limit, read_number(*steps, name("limit").c_str(), -sprite_move_speed_max, sprite_move_speed_max));
            }
            read.steps = path;
        }
        play.move = read;
    }
    return play;
}

Result<std::any> read_frame_arg(Json const& value)
{
    auto frame = read_pet_sprite_frame(value);
    if (!frame)
        return std::move(frame).take_error();
    return std::any(std::move(frame).value());
}

}

// The frame as read_pet_sprite_frame takes it. A move's steps are either
// the places it passes (then its axes are not read) or each axis's
// velocity, acceleration and limit.
ipc::ShapeRef pet_sprite_frame_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built once and shared by later calls. It describes names and types only: ranges, list
    // lengths and rules such as a mirror other than 0 are enforced by the readers, which have to
    // be kept in step with it by hand.
    static ipc::ShapeRef const frame = [] {
        auto const places = named("SpriteMovePlaces",
            object({ required("step", number()), required("elapsed", number()), required("places", list(list(number()))) }));
        // `places` may be only null or missing in this form, which sets it apart from
        // SpriteMovePlaces, where the list is required.
        std::vector<ipc::ShapeField> axes { required("step", number()), required("elapsed", number()), optional("places", null()) };
        for (auto const* axis : { "X", "Y" }) {
            for (auto const* part : { "velocity", "acceleration", "limit" })
                axes.push_back(required(std::string(part) + axis, number()));
        }
        auto const move = named("SpriteMove",
            object({ required("fromX", number()), required("fromY", number()), required("toX", number()), required("toY", number()),
                required("duration", number()), required("rate", number()),
                optional("steps", nullable(one_of({ places, named("SpriteMoveAxes", object(std::move(axes))) }))) }));
        auto const next = named("SpriteNextRow",
            object({ required("at", number()), required("row", integer()), required("mirror", integer()), required("footOffset", number()),
                required("columns", list(integer())), required("interval", number()) }));
        auto const play = named("SpritePlay",
            object({ required("columns", list(integer())), optional("next", nullable(next)), required("interval", number()),
                required("index", integer()), required("elapsed", number()), optional("move", nullable(move)) }));
        auto const glow = named("SpriteGlow",
            object({ required("red", number()), required("green", number()), required("blue", number()), required("alpha", number()),
                required("blur", number()) }));
        auto const box = named("SpriteRect", rect());
        return named("PetSpriteFrame",
            object({ required("sheet", text()), required("columns", integer()), required("rows", integer()), required("row", integer()),
                required("column", integer()), required("mirror", integer()), required("rotation", number()), required("box", box),
                required("footOffset", number()), required("glow", boolean()), required("scale", number()), required("opacity", number()),
                required("effectGlows", list(glow)), required("visible", boolean()), optional("play", nullable(play)),
                optional("window", nullable(box)) }));
    }();
    return frame;
}

Result<PetSpriteFrame> read_pet_sprite_frame(Json const& value)
{
    if (!value.is_object())
        return make_error("the sprite frame must be an object");
    PetSpriteFrame frame;
    auto sheet = value.find("sheet");
    if (sheet == value.end() || !sheet->is_string())
        return make_error("sprite field sheet must be a text");
    frame.sheet = sheet->get<std::string>();
    MIREVAN_TRY_ASSIGN(frame.columns, read_integer(value, "columns", 1, sprite_grid_max));
    MIREVAN_TRY_ASSIGN(frame.rows, read_integer(value, "rows", 1, sprite_grid_max));
    // The last row and column depend on the grid, so the two counts above have to be read first.
    MIREVAN_TRY_ASSIGN(frame.row, read_integer(value, "row", 0, frame.rows - 1));
    MIREVAN_TRY_ASSIGN(frame.column, read_integer(value, "column", 0, frame.columns - 1));
    MIREVAN_TRY_ASSIGN(frame.mirror, read_integer(value, "mirror", -1, 1));
    if (frame.mirror == 0)
        return make_error("sprite field mirror must be 1 or -1");
    MIREVAN_TRY_ASSIGN(frame.rotation, read_number(value, "rotation", -360, 360));
    auto box = value.find("box");
    if (box == value.end())
        return make_error("sprite field box is missing");
    MIREVAN_TRY_ASSIGN(frame.box, read_rect(*box, "box", pet_position_limit, pet_size_max));
    // The foot offset can be at most the box's height, so the box has to be read before it.
    MIREVAN_TRY_ASSIGN(frame.foot_offset, read_number(value, "footOffset", 0, frame.box.height));
    MIREVAN_TRY_ASSIGN(frame.glow, read_flag(value, "glow"));
    MIREVAN_TRY_ASSIGN(frame.scale, read_number(value, "scale", 0, 4));
    MIREVAN_TRY_ASSIGN(frame.opacity, read_number(value, "opacity", 0, 1));
    auto glows = value.find("effectGlows");
    if (glows == value.end() || !glows->is_array() || glows->size() > sprite_effect_glows_max)
        return make_error("sprite field effectGlows must be a list of at most 4 glows");
    for (auto const& item : *glows) {
        if (!item.is_object())
            return make_error("each effect glow must be an object");
        SpriteGlow glow;
        MIREVAN_TRY_ASSIGN(glow.red, read_number(item, "red", 0, 255));
        MIREVAN_TRY_ASSIGN(glow.green, read_number(item, "green", 0, 255));
        MIREVAN_TRY_ASSIGN(glow.blue, read_number(item, "blue", 0, 255));
        MIREVAN_TRY_ASSIGN(glow.alpha, read_number(item, "alpha", 0, 1));
        MIREVAN_TRY_ASSIGN(glow.blur, read_number(item, "blur", 0, 100));
        frame.effect_glows.push_back(glow);
    }
    MIREVAN_TRY_ASSIGN(frame.visible, read_flag(value, "visible"));
    if (auto play = value.find("play"); play != value.end() && !play->is_null()) {
        MIREVAN_TRY_ASSIGN(auto read, read_sprite_play(*play, frame));
        // A play decides the column shown first and replaces the one sent with the frame: columns
        // 4, 5, 6 with index 2 give column 6. The index was checked against this list in
        // read_sprite_play.
        frame.column = read.columns[std::size_t(read.index)];
        frame.play = std::move(read);
    }
    if (auto window = value.find("window"); window != value.end() && !window->is_null()) {
        // Cleaned as move_pet_window cleans its numbers.
        double const any = std::numeric_limits<double>::max();
        // With the widest finite limits, read_number still refuses infinite values and negative
        // sizes; the rest is left to clean_pet_rect.
        MIREVAN_TRY_ASSIGN(auto rect, read_rect(*window, "window", any, any));
        frame.window = clean_pet_rect(rect.x, rect.y, rect.width, rect.height);
    }
    return frame;
}

// Finds the place in the play's list and the time left on it. With three columns, index 1, an
// interval of 120 ms, 50 ms elapsed and 200 ms passed, the clock is at 250: two turns are made,
// the place wraps from 1 to 0, and 110 ms remain.
SpritePlayPosition sprite_play_position(SpritePlay const& play, double since_ms)
{
    // In whole milliseconds, as the page's `spritePlayPosition` counts, so
    // that both sides turn at the same instant: the interval and the time
    // into the first turn rounded (halves up), the time since the play began
    // cut down to whole milliseconds. Past a year the time stops counting.
    constexpr double longest_ms = 365.0 * 24 * 3600 * 1000;
    // At least 1, so the remainders below never divide by zero. For an empty list the answer is
    // index 0, which the caller cannot use to look up a column.
    auto const count = std::int64_t(std::max<std::size_t>(1, play.columns.size()));
    auto const whole = [](double value) { return std::int64_t(std::floor(value + 0.5)); };
    auto const interval = std::max(whole(sprite_play_interval_min_ms), whole(std::min(play.interval_ms, sprite_play_interval_max_ms)));
    auto const elapsed = std::clamp<std::int64_t>(whole(play.elapsed_ms), 0, interval);
    // Infinite, NaN and negative times count as 0. The cut to a year comes before the cast, so the
    // value fits the integer.
    auto const since = std::isfinite(since_ms) && since_ms > 0 ? std::int64_t(std::floor(std::min(since_ms, longest_ms))) : 0;
    auto const clock = elapsed + since;
    auto const turns = clock / interval;
    auto const start = std::int64_t(std::max(0, play.index)) % count;
    // The result is an index into play.columns, not a grid column. At the exact moment of a turn
    // the remainder is 0 and the whole interval is left, so the time to the next turn does not
    // come out as 0.
    return { std::size_t((start + turns % count) % count), double(interval - clock % interval) };
}

// Switches the play to its next row once that is due, changing both the play and the frame. The
// new row starts at index 0 with nothing elapsed, so the caller's time has to be counted anew from
// the returned `at_ms`. If a row due at 500 ms is taken at 507 ms, the answer is 500, and the 7 ms
// belong to the new row.
std::optional<double> sprite_play_take_next_row(SpritePlay& play, PetSpriteFrame& frame, double since_ms)
{
    // Written as a negated comparison so that a NaN time counts as not yet due.
    if (!play.next || !(since_ms >= play.next->at_ms))
        return std::nullopt;
    // Moved out before the reset, which destroys the stored row. With `next` empty, a second call
    // changes nothing.
    auto next = std::move(*play.next);
    play.next.reset();
    frame.row = next.row;
    frame.mirror = next.mirror;
    frame.foot_offset = next.foot_offset;
    play.columns = std::move(next.columns);
    play.interval_ms = next.interval_ms;
    play.index = 0;
    play.elapsed_ms = 0;
    // Keeps the frame's column in step with the new list, as read_pet_sprite_frame does for the
    // first one.
    frame.column = play.columns.front();
    return next.at_ms;
}

double sprite_play_ms_to_change(SpritePlay const& play, double since_ms)
{
    double const column = sprite_play_position(play, since_ms).ms_to_next;
    if (!play.next)
        return column;
    // Whichever comes first, the turn or the next row: with 80 ms to the turn and a row due at
    // 500, the answer at 450 is 50. Once the row is overdue it is 0, until
    // sprite_play_take_next_row removes it.
    return std::max(0.0, std::min(column, play.next->at_ms - since_ms));
}

namespace {

// How far an axis of a stepped move has gone after `count` steps: as the
// page's `axisPlaceAfter`, step by step.
double stepped_offset(SpriteMoveAxis const& axis, std::int64_t count, double step_seconds)
{
    double offset = 0;
    double velocity = axis.velocity;
    double const change = axis.acceleration * step_seconds;
    for (std::int64_t step = 1; step <= count; ++step) {
        // The first step goes at the starting velocity and the change begins with the second. The
        // velocity moves toward the limit from either side and stops on it. Starting at 100 with
        // acceleration 1000, limit 0 and steps of 0.02 s, the steps cover 2, 1.6 and 1.2, so the
        // offset after three is 4.8.
        if (step > 1)
            velocity = velocity < axis.limit ? std::min(velocity + change, axis.limit) : std::max(velocity - change, axis.limit);
        offset += velocity * step_seconds;
    }
    return offset;
}

}

// Answers the rounded place and whether the move is over. There are three ways to get there:
// listed places, stepped axes, or a straight line when no steps were sent.
SpriteMovePlace sprite_move_place(SpriteMove const& move, double since_ms)
{
    double const since = std::isfinite(since_ms) && since_ms > 0 ? since_ms : 0;
    // Negated so that a NaN duration counts as done, as does a duration of 0, which keeps the
    // division for the straight line from dividing by zero.
    bool const done = !(since < move.duration_ms);
    // As the page's Math.round: halves go up.
    auto round = [](double value) { return int(std::floor(value + 0.5)); };
    // The end is taken from to_x and to_y whatever the steps add up to, so a stepped move still
    // finishes exactly on its target.
    if (done)
        return { round(move.to_x), round(move.to_y), true };
    if (move.steps) {
        auto const& steps = *move.steps;
        // The steps due by now, as the page counts them (within the move,
        // which lasts at most sprite_move_duration_max_ms).
        auto const count = std::int64_t(std::floor((since + steps.elapsed_ms) / steps.step_ms + 1e-6));
        if (!steps.places.empty()) {
            // Entry 0 is the offset after the first step, hence the `index - 1` below; before that
            // step the pet stays at the start. When the list runs out before the duration does,
            // the pet waits at the last place.
            auto const index = std::min<std::int64_t>(count, std::int64_t(steps.places.size()));
            auto const [x, y] = index > 0 ? steps.places[std::size_t(index - 1)] : std::pair { 0.0, 0.0 };
            return { round(move.from_x + x), round(move.from_y + y), false };
        }
        // Axis velocities and accelerations are per second, while the step is sent in
        // milliseconds.
        double const seconds = steps.step_ms / 1000;
        return { round(move.from_x + stepped_offset(steps.x, count, seconds)), round(move.from_y + stepped_offset(steps.y, count, seconds)), false };
    }
    // Without steps the pet goes at an even pace: from 100 to 200 in 400 ms, it is at 125 after
    // 100 ms.
    double const part = since / move.duration_ms;
    return { round(move.from_x + (move.to_x - move.from_x) * part), round(move.from_y + (move.to_y - move.from_y) * part), false };
}

SpriteMatrix sprite_cell_matrix(PetSpriteFrame const& frame)
{
    // The page's transform: translateY(foot) scaleX(mirror) rotate(angle)
    // about the box's centre, applied right to left to the cell's points.
    double const angle = frame.rotation * std::numbers::pi / 180;
    double const c = std::cos(angle);
    double const s = std::sin(angle);
    double const m = frame.mirror;
    double const cx = frame.box.width / 2;
    double const cy = frame.box.height / 2;
    SpriteMatrix out;
    // The mirror is applied after the rotation, so it changes the sign of the x row alone.
    // Unrotated and mirrored in a box at x 10 and 100 wide, xx is -1 and x0 becomes 110: the
    // cell's left edge lands at 110 and its right edge at 10.
    out.xx = m * c;
    out.xy = -m * s;
    out.yx = s;
    out.yy = c;
    // The centre maps to itself plus the foot shift; the box's corner moves it to the window.
    out.x0 = frame.box.x + cx - (out.xx * cx + out.xy * cy);
    out.y0 = frame.box.y + cy + frame.foot_offset - (out.yx * cx + out.yy * cy);
    return out;
}

// The part of the cell that is drawn, in the cell's own coordinates before the matrix. What the
// foot offset pushes below the box is cut off: in an unrotated box 100 high with an offset of 12,
// the upper 88 are kept and end at the box's bottom edge after the shift.
LogicalRect sprite_cell_clip(PetSpriteFrame const& frame)
{
    return { 0, 0, frame.box.width, std::max(0.0, frame.box.height - frame.foot_offset) };
}

// The upright rectangle around the clipped cell once turned and mirrored. The four corners are
// enough, because the matrix maps straight edges to straight edges. Glows are not counted in, so
// they can reach beyond it.
LogicalRect sprite_drawn_bounds(PetSpriteFrame const& frame)
{
    auto const matrix = sprite_cell_matrix(frame);
    auto const clip = sprite_cell_clip(frame);
    Point const corners[] = {
        apply(matrix, clip.x, clip.y),
        apply(matrix, clip.x + clip.width, clip.y),
        apply(matrix, clip.x, clip.y + clip.height),
        apply(matrix, clip.x + clip.width, clip.y + clip.height),
    };
    // Starts from a real corner and not from 0, which would stretch the bounds to the window's
    // origin.
    double left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
    for (auto const& p : corners) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return { left, top, right - left, bottom - top };
}

LogicalRect sheet_cell_rect(PetSpriteFrame const& frame, int sheet_width, int sheet_height)
{
    // As the page's background-size does: the whole sheet is stretched to
    // columns x rows cells, whatever its pixel size.
    double const width = double(sheet_width) / frame.columns;
    double const height = double(sheet_height) / frame.rows;
    // Cell sizes stay fractional: a sheet 804 wide with 8 columns has cells of 100.5, so column 3
    // begins at 301.5. The grid counts must be at least 1, as the reader ensures.
    return { frame.column * width, frame.row * height, width, height };
}

// Decides by prefix where the sheet is loaded from: an app: URL becomes the path of a page
// resource, an asset: URL a file path resolved against the scope. Other URLs are refused, and a
// failure in either resolver is passed on.
Result<SheetSource> resolve_sheet_url(std::string_view url, AssetScope const& scope)
{
    if (url.starts_with(app_url_prefix)) {
        MIREVAN_TRY_ASSIGN(auto path, app_url_path(url));
        return SheetSource { SheetSource::Kind::PageResource, std::move(path) };
    }
    if (url.starts_with(asset_url_prefix)) {
        MIREVAN_TRY_ASSIGN(auto path, resolve_asset_url(url, scope));
        return SheetSource { SheetSource::Kind::File, path.string() };
    }
    return make_error("the sprite sheet must be an app: or asset: URL");
}

Result<void> draw_pet_sprite(AppHandle& app, std::string_view label, PetSpriteFrame const& frame)
{
    if (label != pet_window_label)
        return make_error("only the pet window draws a sprite");
    // The window moves before the sprite is drawn, so the frame is drawn with the window already
    // at its new place. If the move fails nothing is drawn; if a later step fails the window has
    // still moved.
    if (frame.window)
        MIREVAN_TRY(move_pet_window(app, label, *frame.window));
    auto* window = app.window(label);
    if (!window)
        return make_error(std::string(label) + " window unavailable");
    // A window of another kind gives null here and so an error.
    auto* layers = dynamic_cast<PetWindowLayers*>(window);
    if (!layers)
        return make_error("this window draws no sprite");
    return layers->draw_sprite(frame);
}

void register_pet_sprite_commands(ipc::CommandTable& table)
{
    // The handler asks for the record as PetSpriteFrame, the type read_frame_arg puts into the
    // std::any; the two have to change together.
    table.add({ "draw_pet_sprite", ipc::CommandMode::Sync, { { .key = "frame", .type = ipc::ArgType::Record, .reader = read_frame_arg, .shape = pet_sprite_frame_shape() } }, [](ipc::CommandCall& call) -> ipc::CommandResult {
        return ipc::null_or_error(draw_pet_sprite(call.app, call.window_label, call.args.record<PetSpriteFrame>(0)));
    } });
}

}
