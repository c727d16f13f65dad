/*
 * Reads and checks the game scene a page sends, passes it to the pet window to draw, and works out
 * how its tokens and bubble look at later moments. A scene fixes places and elapsed times at its
 * own clock time, and the `since_ms` arguments count on from there, so movement needs no new
 * scene. A token's loop is cut into steps: the count from game_token_pose_steps has to be the one
 * given to game_token_pose_step and game_token_step_changes. Frames in the shared ring take two
 * calls, game_shared_place to find room and game_shared_take to book it.
 */
#include "desktop/game_layer.hpp"

#include "core/text.hpp"
#include "core/window_labels.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/timing_curve.hpp"
#include "desktop/window_layers.hpp"

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <numbers>

namespace mirevan::desktop {

namespace {

Result<double> read_number(Json const& object, char const* key, double low, double high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return make_error(std::string("game field ") + key + " must be a number");
    double value = it->get<double>();
    // Both bounds are allowed values. NaN compares false with either bound, so only the finite
    // test stops it.
    if (!std::isfinite(value) || value < low || value > high)
        return make_error(std::string("game field ") + key + " is out of range");
    return value;
}

// An optional number: absent or null reads as the fallback.
Result<double> read_optional_number(Json const& object, char const* key, double low, double high, double fallback)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return read_number(object, key, low, high);
}

// Null counts as absent. An absent text is an error when required and an empty string when not,
// while a value of another type is refused in both cases.
Result<std::string> read_text(Json const& object, char const* key, bool required = true)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            return make_error(std::string("game field ") + key + " must be a text");
        return std::string();
    }
    if (!it->is_string())
        return make_error(std::string("game field ") + key + " must be a text");
    auto text = it->get<std::string>();
    // The length is counted in bytes, so a text outside ASCII reaches the limit with fewer
    // characters.
    if (text.size() > game_text_max)
        return make_error(std::string("game field ") + key + " is too long");
    return text;
}

Result<bool> read_flag(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return make_error(std::string("game field ") + key + " must be true or false");
    return it->get<bool>();
}

// Position may be negative, size may not, though a width or height of 0 passes. `what` names the
// rectangle only when the value is no object; a bad member is reported under its own key.
Result<LogicalRect> read_rect(Json const& value, char const* what)
{
    if (!value.is_object())
        return make_error(std::string("game field ") + what + " must be an object");
    LogicalRect rect;
    MIREVAN_TRY_ASSIGN(rect.x, read_number(value, "x", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(rect.y, read_number(value, "y", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(rect.width, read_number(value, "width", 0, pet_position_limit));
    MIREVAN_TRY_ASSIGN(rect.height, read_number(value, "height", 0, pet_position_limit));
    return rect;
}

// Only a missing key is reported as missing: a null goes on to read_rect, which refuses it as not
// an object.
Result<LogicalRect> read_rect_field(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("game field ") + key + " is missing");
    return read_rect(*it, key);
}

// The token styles by the names the page sends.
constexpr std::pair<std::string_view, TokenStyle> token_styles[] = {
    { "coin", TokenStyle::Coin }, { "bell", TokenStyle::Bell }, { "spark", TokenStyle::Spark },
    { "lure", TokenStyle::Lure }, { "rain", TokenStyle::Rain }, { "boss", TokenStyle::Boss },
    { "basket", TokenStyle::Basket },
};

Result<TokenStyle> read_style(Json const& object)
{
    MIREVAN_TRY_ASSIGN(auto name, read_text(object, "style"));
    // The match is exact, case included, and an unknown name is an error rather than a default
    // style.
    for (auto const& [text, style] : token_styles) {
        if (name == text)
            return style;
    }
    return make_error("game field style is not a token style");
}

Result<GameSway> read_sway(Json const& motion, char const* key)
{
    auto it = motion.find(key);
    if (it == motion.end() || it->is_null())
        return GameSway {};
    // A sway is optional as a whole but not in part: once the object is there, its three numbers
    // are required.
    if (!it->is_object())
        return make_error(std::string("game field ") + key + " must be an object");
    GameSway sway;
    MIREVAN_TRY_ASSIGN(sway.amplitude, read_number(*it, "amplitude", -10000, 10000));
    MIREVAN_TRY_ASSIGN(sway.frequency, read_number(*it, "frequency", 0, 10));
    MIREVAN_TRY_ASSIGN(sway.phase, read_number(*it, "phase", -1e6, 1e6));
    return sway;
}

Result<GameTokenMotion> read_motion(Json const& token)
{
    auto it = token.find("motion");
    if (it == token.end() || it->is_null())
        return GameTokenMotion {};
    if (!it->is_object())
        return make_error("game field motion must be an object");
    GameTokenMotion motion;
    // Speeds are in points per second, as game_token_place divides by 1000 after multiplying by
    // milliseconds.
    MIREVAN_TRY_ASSIGN(motion.vx, read_optional_number(*it, "vx", -10000, 10000, 0));
    MIREVAN_TRY_ASSIGN(motion.vy, read_optional_number(*it, "vy", -10000, 10000, 0));
    MIREVAN_TRY_ASSIGN(motion.sway_x, read_sway(*it, "swayX"));
    MIREVAN_TRY_ASSIGN(motion.sway_y, read_sway(*it, "swayY"));
    if (auto clamp = it->find("clamp"); clamp != it->end() && !clamp->is_null()) {
        MIREVAN_TRY_ASSIGN(auto rect, read_rect(*clamp, "clamp"));
        motion.clamp = rect;
    }
    return motion;
}

Result<GameToken> read_token(Json const& value)
{
    if (!value.is_object())
        return make_error("each game token must be an object");
    GameToken token;
    MIREVAN_TRY_ASSIGN(token.id, read_text(value, "id"));
    MIREVAN_TRY_ASSIGN(token.style, read_style(value));
    // The label may be missing or null and is then empty. Its bytes are kept as they came;
    // read_game_scene replaces invalid UTF-8 later.
    MIREVAN_TRY_ASSIGN(token.label, read_text(value, "label", false));
    MIREVAN_TRY_ASSIGN(token.radius, read_number(value, "radius", 1, 400));
    MIREVAN_TRY_ASSIGN(token.x, read_number(value, "x", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(token.y, read_number(value, "y", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(token.collected, read_flag(value, "collected"));
    MIREVAN_TRY_ASSIGN(token.motion, read_motion(value));
    return token;
}

Result<GamePlatform> read_platform(Json const& value)
{
    if (!value.is_object())
        return make_error("each game platform must be an object");
    GamePlatform platform;
    // The rectangle's members stand directly in the platform object, beside its colours, so the
    // same value is passed on rather than a nested one.
    MIREVAN_TRY_ASSIGN(platform.rect, read_rect(value, "platform"));
    MIREVAN_TRY_ASSIGN(auto a, read_text(value, "colorA"));
    MIREVAN_TRY_ASSIGN(auto b, read_text(value, "colorB"));
    MIREVAN_TRY_ASSIGN(auto glow, read_text(value, "glow"));
    MIREVAN_TRY_ASSIGN(platform.color_a, parse_game_colour(a));
    MIREVAN_TRY_ASSIGN(platform.color_b, parse_game_colour(b));
    MIREVAN_TRY_ASSIGN(platform.glow, parse_game_colour(glow));
    return platform;
}

Result<GameBubble> read_bubble(Json const& value)
{
    if (!value.is_object())
        return make_error("game field bubble must be an object");
    GameBubble bubble;
    // The id is held as a double; up to 1e15 whole numbers are exact in it, so two different ids
    // cannot become equal by rounding.
    MIREVAN_TRY_ASSIGN(bubble.id, read_number(value, "id", 0, 1e15));
    MIREVAN_TRY_ASSIGN(bubble.text, read_text(value, "text"));
    // The lower bound of 1 matters: game_bubble_progress divides by the duration.
    MIREVAN_TRY_ASSIGN(bubble.duration_ms, read_number(value, "durationMs", 1, 600000));
    MIREVAN_TRY_ASSIGN(bubble.elapsed_ms, read_number(value, "elapsedMs", 0, 600000));
    MIREVAN_TRY_ASSIGN(bubble.x, read_number(value, "x", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(bubble.y, read_number(value, "y", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(bubble.width, read_number(value, "width", 40, 2000));
    MIREVAN_TRY_ASSIGN(bubble.min_height, read_number(value, "minHeight", 0, 2000));
    MIREVAN_TRY_ASSIGN(bubble.scale, read_number(value, "scale", 0.25, 4));
    MIREVAN_TRY_ASSIGN(bubble.text_size, read_number(value, "textSize", 4, 96));
    MIREVAN_TRY_ASSIGN(bubble.below, read_flag(value, "below"));
    MIREVAN_TRY_ASSIGN(bubble.light, read_flag(value, "light"));
    bubble.text = text::replace_invalid_utf8(bubble.text);
    return bubble;
}

// Wraps the scene in a std::any for the command table. The type put in here has to stay the one
// that the command's handler asks for with `record<GameScene>`.
Result<std::any> read_scene_arg(Json const& value)
{
    auto scene = read_game_scene(value);
    if (!scene)
        return std::move(scene).take_error();
    return std::any(std::move(scene).value());
}

// CSS's ease-in-out.
double ease_in_out(double t) { return cubic_bezier(0.42, 0, 0.58, 1, t); }

double mix(double from, double to, double part) { return from + (to - from) * part; }

// The distance a sway adds between the page times t0 and t1 (ms).
double sway_offset(GameSway const& sway, double t0, double t1)
{
    if (sway.amplitude == 0)
        return 0;
    // With no frequency the sine stands still, so the speed is a constant amplitude * sin(phase)
    // points per second. The formula below would divide by zero here.
    if (sway.frequency <= 0)
        return sway.amplitude * std::sin(sway.phase) * (t1 - t0) / 1000;
    // This is the integral of the speed amplitude * sin(frequency * t + phase), with the frequency
    // in radians per millisecond and the amplitude in points per second. Amplitude 100, frequency
    // 0.01 and phase 0 from 0 to about 314 ms give 100 / 10 * (1 - -1) = 20 points.
    return sway.amplitude / (sway.frequency * 1000) * (std::cos(sway.frequency * t0 + sway.phase) - std::cos(sway.frequency * t1 + sway.phase));
}

}

// Takes a hex colour or an rgb()/rgba() one and gives channels from 0 to 1. Colour names and other
// CSS forms are errors. The hex branch never sets alpha, which keeps the default of GameColour.
Result<GameColour> parse_game_colour(std::string_view css)
{
    css = text::trim(css);
    GameColour colour;
    if (css.starts_with('#')) {
        auto digits = css.substr(1);
        // Hex forms that carry alpha, with four or eight digits, are refused.
        if (digits.size() != 3 && digits.size() != 6)
            return make_error("a game colour must be #rgb or #rrggbb");
        int values[6] {};
        for (std::size_t i = 0; i < digits.size(); ++i) {
            values[i] = text::hex_digit_value(digits[i]);
            if (values[i] < 0)
                return make_error("a game colour must be #rgb or #rrggbb");
        }
        // A single digit is doubled as CSS does, which is the same as times 17: the 8 of #f80
        // gives 136, just as 88 gives 8 * 16 + 8 = 136.
        auto channel = [&](int i) {
            return digits.size() == 3 ? (values[i] * 17) / 255.0 : (values[2 * i] * 16 + values[2 * i + 1]) / 255.0;
        };
        colour.red = channel(0);
        colour.green = channel(1);
        colour.blue = channel(2);
        return colour;
    }
    // The two names differ only in the length of the prefix cut off: either may have three or four
    // parts, and a missing alpha stays 1.
    bool const rgba = css.starts_with("rgba(");
    if (!(css.starts_with("rgb(") || rgba) || !css.ends_with(')'))
        return make_error("a game colour must be a hex or rgb() colour");
    auto inner = css.substr(rgba ? 5 : 4);
    inner.remove_suffix(1);
    double parts[4] { 0, 0, 0, 1 };
    int count = 0;
    while (true) {
        inner = text::trim(inner);
        // Commas, slashes and spaces count alike and may repeat, so both "255, 0, 0, 0.5" and "255
        // 0 0 / 0.5" read as four parts.
        while (!inner.empty() && (inner.front() == ',' || inner.front() == '/' || inner.front() == ' '))
            inner.remove_prefix(1);
        if (inner.empty())
            break;
        // Tested before the number is read, as `parts` has room for four and a fifth would be
        // written past its end.
        if (count == 4)
            return make_error("a game colour has too many parts");
        double value = 0;
        // from_chars stops at the first character that is no part of the number. A percentage
        // therefore fails: "50%" reads as 50, and the next pass finds "%" where a number should
        // start. It also accepts "inf" and "nan", hence the finite test.
        auto [end, error] = std::from_chars(inner.data(), inner.data() + inner.size(), value);
        if (error != std::errc() || !std::isfinite(value))
            return make_error("a game colour has a part that is not a number");
        inner.remove_prefix(std::size_t(end - inner.data()));
        parts[count++] = value;
    }
    if (count < 3)
        return make_error("a game colour needs red, green and blue");
    // Values out of range are drawn to the nearest bound instead of refused: 300 counts as 255 and
    // gives 1.
    colour.red = std::clamp(parts[0], 0.0, 255.0) / 255;
    colour.green = std::clamp(parts[1], 0.0, 255.0) / 255;
    colour.blue = std::clamp(parts[2], 0.0, 255.0) / 255;
    colour.alpha = std::clamp(parts[3], 0.0, 1.0);
    return colour;
}

// The scene as read_game_scene takes it: a hidden scene is only that; a
// shown one names its field, its clock, its platforms and tokens, and may
// hold a scoreboard and a bubble. Texts may be null where the reader takes
// null for none.
ipc::ShapeRef game_scene_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built once, on the first call, and shared afterwards. The shape tells only names and types;
    // ranges, list lengths and text lengths are checked by the readers, so a change to a field's
    // name or type has to be made in both places.
    static ipc::ShapeRef const scene = [] {
        // The style words come from the table read_style searches, so a style added there is in
        // the shape too.
        std::vector<std::string> styles;
        for (auto const& [name, style] : token_styles)
            styles.emplace_back(name);
        auto const sway = named("GameSway", object({ required("amplitude", number()), required("frequency", number()), required("phase", number()) }));
        auto const motion = named("GameTokenMotion",
            object({ optional("vx", nullable(number())), optional("vy", nullable(number())), optional("swayX", nullable(sway)),
                optional("swayY", nullable(sway)), optional("clamp", nullable(named("GameRect", rect()))) }));
        auto const token = named("GameToken",
            object({ required("id", text()), required("style", named("GameTokenStyle", words(styles))), optional("label", nullable(text())),
                required("radius", number()), required("x", number()), required("y", number()), required("collected", boolean()),
                optional("motion", nullable(motion)) }));
        auto const platform = named("GamePlatform",
            object({ required("x", number()), required("y", number()), required("width", number()), required("height", number()),
                required("colorA", text()), required("colorB", text()), required("glow", text()) }));
        auto const scoreboard = named("GameScoreboard",
            object({ required("label", text()), required("value", text()), required("hint", text()), required("x", number()),
                required("y", number()), required("width", number()), required("height", number()) }));
        auto const bubble = named("GameBubble",
            object({ required("id", number()), required("text", text()), required("durationMs", number()), required("elapsedMs", number()),
                required("x", number()), required("y", number()), required("width", number()), required("minHeight", number()),
                required("scale", number()), required("textSize", number()), required("below", boolean()), required("light", boolean()) }));
        // The literal value of `visible` tells the two forms apart.
        auto const hidden = named("HiddenGameScene", object({ required("visible", literal(false)) }));
        auto const shown = named("ShownGameScene",
            object({ required("visible", literal(true)), required("field", named("GameRect", rect())), required("time", number()),
                required("platforms", list(platform)), required("tokens", list(token)), optional("scoreboard", nullable(scoreboard)),
                optional("bubble", nullable(bubble)) }));
        return named("GameScene", one_of({ hidden, shown }));
    }();
    return scene;
}

// Reads the fields in order and gives an error at the first that does not pass, so a caller gets a
// whole scene or none.
Result<GameScene> read_game_scene(Json const& value)
{
    if (!value.is_object())
        return make_error("the game scene must be an object");
    GameScene scene;
    MIREVAN_TRY_ASSIGN(scene.visible, read_flag(value, "visible"));
    // The other fields of a hidden scene are not looked at, so wrong ones cause no error.
    if (!scene.visible)
        return scene;
    MIREVAN_TRY_ASSIGN(scene.field, read_rect_field(value, "field"));
    // read_rect allows empty and far larger rectangles; a field needs at least one point on each
    // side and has a tighter upper limit.
    if (scene.field.width < 1 || scene.field.height < 1 || scene.field.width > 16384 || scene.field.height > 16384)
        return make_error("game field field must be between 1 and 16384 points on each side");
    MIREVAN_TRY_ASSIGN(scene.time_ms, read_number(value, "time", -1e15, 1e15));
    auto platforms = value.find("platforms");
    // The length is tested before an item is read, so an overlong list costs no parsing.
    if (platforms == value.end() || !platforms->is_array() || platforms->size() > game_platforms_max)
        return make_error("game field platforms must be a list of at most 64 platforms");
    for (auto const& item : *platforms) {
        MIREVAN_TRY_ASSIGN(auto platform, read_platform(item));
        scene.platforms.push_back(std::move(platform));
    }
    auto tokens = value.find("tokens");
    if (tokens == value.end() || !tokens->is_array() || tokens->size() > game_tokens_max)
        return make_error("game field tokens must be a list of at most 64 tokens");
    for (auto const& item : *tokens) {
        MIREVAN_TRY_ASSIGN(auto token, read_token(item));
        scene.tokens.push_back(std::move(token));
    }
    if (auto board = value.find("scoreboard"); board != value.end() && !board->is_null()) {
        if (!board->is_object())
            return make_error("game field scoreboard must be an object");
        GameScoreboard read;
        MIREVAN_TRY_ASSIGN(read.label, read_text(*board, "label"));
        MIREVAN_TRY_ASSIGN(read.value, read_text(*board, "value"));
        MIREVAN_TRY_ASSIGN(read.hint, read_text(*board, "hint"));
        MIREVAN_TRY_ASSIGN(read.rect, read_rect(*board, "scoreboard"));
        // Shown as text: invalid UTF-8 becomes replacement characters.
        read.label = text::replace_invalid_utf8(read.label);
        read.value = text::replace_invalid_utf8(read.value);
        read.hint = text::replace_invalid_utf8(read.hint);
        scene.scoreboard = std::move(read);
    }
    for (auto& token : scene.tokens)
        token.label = text::replace_invalid_utf8(token.label);
    if (auto bubble = value.find("bubble"); bubble != value.end() && !bubble->is_null()) {
        MIREVAN_TRY_ASSIGN(auto read, read_bubble(*bubble));
        scene.bubble = std::move(read);
    }
    return scene;
}

// Places are in points from the box's top left corner, with y growing downwards. The tail reaches
// outside the box, so its tip lies above 0 or below `height`.
GameBubbleLayout game_bubble_layout(GameBubble const& bubble, int lines)
{
    // The box's border is one point wide; everything else scales with the
    // bubble scale `s`. The padding's bottom leaves room for the bar.
    double const s = bubble.scale;
    GameBubbleLayout out;
    out.width = bubble.width;
    out.line_height = bubble.text_size * 1.35;
    // No lines still take the height of one. At scale 1, text size 20 and one line, the line is 27
    // high and the box 2 + 18 + 27 + 18 + 10 = 75, unless min_height is larger.
    out.height = std::max(bubble.min_height, 2 + 18 * s + std::max(1, lines) * out.line_height + 18 * s + 10 * s);
    out.radius = 18 * s;
    out.text_x = 1 + 20 * s;
    out.text_y = 1 + 18 * s;
    // A narrow bubble at a large scale would go negative: width 40 at scale 4 gives 40 - 2 - 160,
    // so the text keeps 1 point. The bar's width stops at 0 for the same reason.
    out.text_width = std::max(1.0, bubble.width - 2 - 40 * s);
    // Inside the border (the padding box) the bar keeps 10 s from each side
    // and 7 s from the bottom.
    double const inner_width = bubble.width - 2;
    double const inner_bottom = out.height - 1;
    out.bar_height = std::max(2.0, 3 * s);
    out.bar_x = 1 + 10 * s;
    out.bar_width = std::max(0.0, inner_width - 20 * s);
    out.bar_y = inner_bottom - 7 * s - out.bar_height;
    // The tail's outer triangle is 20 s wide and 13 s deep, its inner one
    // a point narrower on each side, 12 s deep, reaching 2 s less far out:
    // it covers the border where the tail leaves the box.
    double const middle = 1 + inner_width / 2;
    // With `below` the tail stands on the top edge and points up, otherwise on the bottom edge and
    // points down. At scale 1 the outer tip is at y -12, or 12 points under the box.
    if (bubble.below) {
        out.tail_outer = { middle - 10 * s, middle + 10 * s, 1, middle, 1 - 13 * s };
        out.tail_inner = { middle - 10 * s + 1, middle + 10 * s - 1, 1 + s, middle, 1 - 11 * s };
    } else {
        out.tail_outer = { middle - 10 * s, middle + 10 * s, inner_bottom, middle, inner_bottom + 13 * s };
        out.tail_inner = { middle - 10 * s + 1, middle + 10 * s - 1, inner_bottom - s, middle, inner_bottom + 11 * s };
    }
    return out;
}

// The share of the bubble's time still left, from 1 down to 0. With a duration of 4000, 1000
// elapsed and 1000 since, 2000 are left and the answer is 0.5. A negative `since_ms` counts as 0.
double game_bubble_progress(GameBubble const& bubble, double since_ms)
{
    double const left = bubble.duration_ms - bubble.elapsed_ms - std::max(0.0, since_ms);
    return std::clamp(left / bubble.duration_ms, 0.0, 1.0);
}

// Has three phases: coming in, at rest, and going out once the duration has run out. A bubble of
// 4000 ms read with 1000 elapsed starts to go out at `since_ms` 3000.
GameBubblePose game_bubble_pose(GameBubble const& bubble, double since_ms, bool appears)
{
    GameBubblePose pose;
    double const left = bubble.duration_ms - bubble.elapsed_ms - since_ms;
    // How far towards the hidden look: 0 at rest, 1 hidden.
    double away = 0;
    if (left > 0) {
        // A bubble that does not appear anew starts at rest, so its entry is not played. Going out
        // does not depend on `appears`.
        if (!appears || since_ms >= game_bubble_move_ms)
            return pose;
        double const t = std::max(0.0, since_ms);
        pose.opacity = cubic_bezier(0.25, 0.1, 0.25, 1, t / game_bubble_fade_ms);
        away = 1 - cubic_bezier(0.2, 0.9, 0.2, 1, t / game_bubble_move_ms);
    } else {
        // The time past the end. After game_bubble_move_ms of it the pose is only marked gone,
        // with its other values left at their defaults.
        double const t = -left;
        if (t >= game_bubble_move_ms) {
            pose.gone = true;
            return pose;
        }
        pose.opacity = 1 - cubic_bezier(0.25, 0.1, 0.25, 1, t / game_bubble_fade_ms);
        away = cubic_bezier(0.2, 0.9, 0.2, 1, t / game_bubble_move_ms);
    }
    // Fully hidden means 8 points lower and at 0.92 of the size; both shrink to nothing as `away`
    // reaches 0.
    pose.dy = 8 * away;
    pose.scale = 1 - 0.08 * away;
    return pose;
}

// Rounded to whole points, so the fill moves in steps: a bar 278 wide at half its time is filled
// for 139.
int game_bubble_fill_width(GameBubble const& bubble, GameBubbleLayout const& layout, double since_ms)
{
    return int(std::lround(game_bubble_progress(bubble, since_ms) * layout.bar_width));
}

std::size_t game_shared_size(std::size_t bytes, std::size_t least)
{
    return std::max(least, bytes);
}

// Finds room for a frame of `bytes` in the ring, first letting go of the spans whose serial is at
// most `processed`. Gives the start, or none when the frame cannot go in now.
std::optional<std::size_t> game_shared_place(GameSharedRing& ring, std::size_t bytes, unsigned long processed)
{
    auto& reading = ring.reading;
    std::size_t read = 0;
    // Stops at the first serial not yet processed, which relies on the spans standing in rising
    // serial order.
    while (read < reading.size() && reading[read].serial <= processed)
        ++read;
    reading.erase(reading.begin(), reading.begin() + std::ptrdiff_t(read));
    // Waiting would not help a frame that is empty or larger than the ring, so `ask` is not set
    // here.
    if (bytes == 0 || bytes > ring.size)
        return std::nullopt;
    // A large frame goes alone, once all before it are read.
    bool const alone = 3 * bytes > ring.size;
    // A frame is never split over the end of the ring. With a size of 900 and the head at 700, a
    // frame of 250 does not fit behind it and starts at 0.
    std::size_t const begin = !alone && ring.head + bytes <= ring.size ? ring.head : 0;
    for (auto const& span : reading) {
        // Spans are half open, so one that ends at 300 does not clash with a frame that begins
        // there. For a frame that goes alone, a single span still being read is enough to refuse.
        if (alone || (begin < span.end && span.begin < begin + bytes)) {
            // What it waits for may not have asked: the next frame does.
            ring.ask = true;
            return std::nullopt;
        }
    }
    // Nothing is booked yet: until game_shared_take gets this start, another call may hand out the
    // same place.
    return begin;
}

// Books the place game_shared_place gave and tells whether this frame should ask for a report of
// its reading. Serials have to rise from call to call.
bool game_shared_take(GameSharedRing& ring, std::size_t begin, std::size_t bytes, unsigned long serial)
{
    ring.head = begin + bytes;
    ring.unreported += bytes;
    // Reports are asked for about once per third of the ring. With a size of 900 and frames of
    // 100, the third brings `unreported` to 300 and asks. A frame larger than a third asks at
    // once, and so does the first one after a refusal.
    bool const report = ring.ask || 3 * bytes > ring.size || 3 * ring.unreported >= ring.size;
    if (report) {
        ring.unreported = 0;
        ring.ask = false;
    }
    ring.reading.push_back({ begin, begin + bytes, serial });
    return report;
}

// The token's x and y hold at `time_ms`; the speed and the two sways are added for the time since.
// The page time itself is needed because a sway's position in its wave depends on it.
GamePoint game_token_place(GameToken const& token, double time_ms, double since_ms)
{
    // A time that is negative or not finite leaves the token where the scene put it, before the
    // clamp.
    double const since = std::isfinite(since_ms) && since_ms > 0 ? since_ms : 0;
    auto const& motion = token.motion;
    double const t1 = time_ms + since;
    GamePoint place {
        token.x + motion.vx * since / 1000 + sway_offset(motion.sway_x, time_ms, t1),
        token.y + motion.vy * since / 1000 + sway_offset(motion.sway_y, time_ms, t1),
    };
    if (motion.clamp) {
        auto const& c = *motion.clamp;
        // std::clamp needs an upper bound not below the lower one, which the std::max ensures for
        // a negative width. The token's centre is held, so its edge may reach past the rectangle
        // by its radius.
        place.x = std::clamp(place.x, c.x, std::max(c.x, c.x + c.width));
        place.y = std::clamp(place.y, c.y, std::max(c.y, c.y + c.height));
    }
    return place;
}

double game_token_loop_ms(TokenStyle style)
{
    switch (style) {
    case TokenStyle::Lure:
        return 840;
    case TokenStyle::Rain:
        return 960;
    case TokenStyle::Boss:
        return 720;
    case TokenStyle::Basket:
        return 980;
    case TokenStyle::Coin:
    case TokenStyle::Bell:
    case TokenStyle::Spark:
        break;
    }
    return 1280;
}

double game_token_loop_part(TokenStyle style, double ms)
{
    // Every loop goes from its rest look to its middle look and back, eased
    // in and out on each half.
    double const loop = game_token_loop_ms(style);
    // The second fmod brings negative times into the loop: -100 in a loop of 1280 becomes 1180,
    // about 0.92 of the way.
    double const at = std::fmod(std::fmod(ms, loop) + loop, loop) / loop;
    return ease_in_out(at < 0.5 ? at * 2 : (1 - at) * 2);
}

GameTokenPose game_token_pose(TokenStyle style, double ms)
{
    return game_token_pose_at(style, game_token_loop_part(style, ms));
}

// The whole look follows from `part` alone, 0 for rest and 1 for the middle, so two moments with
// the same part look the same and can share an image.
GameTokenPose game_token_pose_at(TokenStyle style, double part)
{
    part = std::clamp(part, 0.0, 1.0);
    GameTokenPose pose;
    switch (style) {
    case TokenStyle::Rain:
        // Falls 5 points, squashed.
        pose.dy = mix(0, 5, part);
        pose.scale_x = mix(1, 0.92, part);
        pose.scale_y = mix(1, 1.08, part);
        break;
    case TokenStyle::Boss:
        // The rest look is already turned by -2 degrees; the boss stands upright at part 0.5.
        pose.rotation = mix(-2, 2, part);
        pose.scale_x = pose.scale_y = mix(1, 1.08, part);
        pose.brightness = mix(1, 1.16, part);
        break;
    case TokenStyle::Basket:
        pose.scale_x = pose.scale_y = mix(1, 1.06, part);
        break;
    case TokenStyle::Coin:
    case TokenStyle::Bell:
    case TokenStyle::Spark:
    case TokenStyle::Lure:
        // Floats 8 points up, swinging from -8 to 8 degrees.
        pose.dy = mix(0, -8, part);
        pose.rotation = mix(-8, 8, part);
        pose.scale_x = pose.scale_y = mix(1, 1.06, part);
        break;
    }
    return pose;
}

// Picks enough steps that one moves the token's edge by about a pixel or its brightness by about
// 0.02. A coin of radius 30 at scale 1 shifts 8 points, turns 16 degrees, which is 8.4 at its
// edge, and grows 1.8: the largest, rounded up, gives 9 steps.
int game_token_pose_steps(TokenStyle style, double radius, int scale)
{
    // What the loop moves from its rest look to its middle look, in points
    // (a turn and a scale at the token's edge) and in brightness.
    auto const rest = game_token_pose_at(style, 0);
    auto const middle = game_token_pose_at(style, 1);
    double const shift = std::max(std::abs(middle.dx - rest.dx), std::abs(middle.dy - rest.dy));
    double const turn = std::abs(middle.rotation - rest.rotation) * std::numbers::pi / 180 * radius;
    double const grow = std::max(std::abs(middle.scale_x - rest.scale_x), std::abs(middle.scale_y - rest.scale_y)) * radius;
    double const pixels = std::max({ shift, turn, grow }) * std::max(1, scale);
    double const brightness = std::abs(middle.brightness - rest.brightness) / 0.02;
    // Beyond 64 looks a token's images would outweigh what a step saves.
    return std::clamp(int(std::ceil(std::max(pixels, brightness) - 1e-9)), 1, 64);
}

// Gives 0 for the rest look up to `steps` for the middle one, so a token has steps + 1 looks.
int game_token_pose_step(TokenStyle style, int steps, double ms)
{
    return int(std::lround(game_token_loop_part(style, ms) * steps));
}

std::vector<double> game_token_step_changes(TokenStyle style, int steps)
{
    // The step changes where the eased part crosses a half step: found on
    // the first half of the loop (rising) and mirrored on the second.
    double const loop = game_token_loop_ms(style);
    std::vector<double> rising;
    for (int k = 0; k < steps; ++k) {
        // game_token_pose_step rounds to the nearest step, so it changes halfway between two: with
        // 4 steps at the parts 0.125, 0.375, 0.625 and 0.875.
        double const target = (k + 0.5) / steps;
        double low = 0, high = 1;
        for (int i = 0; i < 40; ++i) {
            // Halving the range works because the easing only rises; after 40 rounds the range is
            // far finer than a microsecond of the loop.
            double const mid = (low + high) / 2;
            (ease_in_out(mid) < target ? low : high) = mid;
        }
        // `high` is the end at or past the crossing. It is halved because the rising part fills
        // only half the loop.
        rising.push_back(high / 2 * loop);
    }
    std::vector<double> out = rising;
    // Walking backwards keeps the list in ascending order, as game_token_until_step_change needs:
    // a change at 100 in a loop of 1280 returns as 1180 and comes last.
    for (auto it = rising.rbegin(); it != rising.rend(); ++it)
        out.push_back(loop - *it);
    return out;
}

// `changes` has to come from game_token_step_changes for the same style, as the times are places
// in that style's loop.
double game_token_until_step_change(TokenStyle style, std::vector<double> const& changes, double ms)
{
    double const loop = game_token_loop_ms(style);
    double const at = std::fmod(std::fmod(ms, loop) + loop, loop);
    // A change less than a microsecond ahead is the one just passed.
    for (double change : changes) {
        if (change > at + 1e-3)
            return change - at;
    }
    // When no change is left in this loop, the wait runs into the next: at 1200 of 1280 with a
    // first change at 100 it is 180 ms. Without changes it is one whole loop.
    return changes.empty() ? loop : changes.front() + loop - at;
}

// A scale below 1 counts as 1. Halves round away from zero: 10.5 points give 11 pixels at scale 1
// and 21 at scale 2.
int game_device_pixel(double points, int scale) { return int(std::lround(points * std::max(1, scale))); }

// A changed piece adds both its old and its new bounds, since it has to be cleared from one place
// and drawn in the other. A piece that came or went adds one. The rectangles are appended and may
// overlap or repeat.
void game_piece_repaint(std::optional<GamePieceLook> const& was, std::optional<GamePieceLook> const& now, std::vector<PixelRect>& out)
{
    if (was && now && *was == *now)
        return;
    if (was)
        out.push_back(was->bounds);
    if (now)
        out.push_back(now->bounds);
}

Result<void> draw_play_game(AppHandle& app, std::string_view label, GameScene const& scene)
{
    if (label != pet_window_label)
        return make_error("only the pet window draws a game");
    auto* window = app.window(label);
    if (!window)
        return make_error(std::string(label) + " window unavailable");
    // Holding the right label is not enough: a window that does not implement PetWindowLayers
    // gives null here and is answered with an error.
    auto* layers = dynamic_cast<PetWindowLayers*>(window);
    if (!layers)
        return make_error("this window draws no game");
    return layers->draw_game(scene);
}

void register_game_layer_commands(ipc::CommandTable& table)
{
    // The reader runs on the raw argument, so the handler finds a scene already checked. A label
    // other than the pet window's is refused in draw_play_game.
    table.add({ "draw_play_game", ipc::CommandMode::Sync, { { .key = "scene", .type = ipc::ArgType::Record, .reader = read_scene_arg, .shape = game_scene_shape() } }, [](ipc::CommandCall& call) -> ipc::CommandResult {
        return ipc::null_or_error(draw_play_game(call.app, call.window_label, call.args.record<GameScene>(0)));
    } });
}

}
