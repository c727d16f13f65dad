/*
 * Takes marker points from JSON to the overlay on the screen. read_screen_osd_points is strict and
 * rejects the whole list at the first item of the wrong form; show_screen_osd then cleans
 * leniently, dropping or correcting values that are well formed but unusable. The anchor among the
 * cleaned points picks the monitor to cover, and that rectangle's corner becomes the payload's
 * origin before the backend receives it. The to_json functions and the shapes describe the same
 * types for the other side of the interface.
 */
#include "surface_windows/screen_osd.hpp"

#include "core/text.hpp"
#include "config/config_file.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mirevan::surface_windows {

namespace {

std::string invalid_type(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

Result<double> read_coordinate(Json const& value)
{
    if (!value.is_number())
        return make_error(invalid_type(value, "f64"));
    return value.get<double>();
}

// Null counts as no number. Only values that do not fit 32 bits fail here; whether a number is
// usable as a marker number is settled in clean_screen_osd_points.
Result<std::optional<std::uint32_t>> read_number(Json const& value)
{
    if (value.is_null())
        return std::optional<std::uint32_t>();
    if (value.is_number_unsigned()) {
        // Read at 64 bits so that 4294967296 is refused as too large instead of wrapping round to
        // 0.
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
            return make_error("invalid value: " + describe_json_value(value) + ", expected u32");
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
    }
    // is_number_integer is true for unsigned numbers as well, so this has to follow the unsigned
    // test. It catches values such as -1, while 2.5 goes on to the type error.
    if (value.is_number_integer())
        return make_error("invalid value: " + describe_json_value(value) + ", expected u32");
    return make_error(invalid_type(value, "u32"));
}

Result<std::optional<std::string>> read_label(Json const& value)
{
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return make_error(invalid_type(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

Result<ScreenOsdPointArg> read_point(Json const& value)
{
    ScreenOsdPointArg point;
    if (value.is_object()) {
        // Both keys are checked before either is read: indexing a constant JSON object requires
        // the key to exist. It also means a missing y is reported ahead of an x of the wrong type.
        for (auto key : { "x", "y" }) {
            if (!value.contains(key))
                return make_error(std::string("missing field `") + key + "`");
        }
        MIREVAN_TRY_ASSIGN(point.x, read_coordinate(value["x"]));
        MIREVAN_TRY_ASSIGN(point.y, read_coordinate(value["y"]));
        if (value.contains("n")) {
            MIREVAN_TRY_ASSIGN(point.n, read_number(value["n"]));
        }
        if (value.contains("label")) {
            MIREVAN_TRY_ASSIGN(point.label, read_label(value["label"]));
        }
        return point;
    }
    // The short form puts the number first, and it cannot be left off: a point without one is
    // written [null, 10, 20].
    if (value.is_array()) {
        // [n, x, y, label]: the label may be left off.
        if (value.size() > 4)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        if (value.size() < 3)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected struct ScreenOsdPointArg with 4 elements");
        MIREVAN_TRY_ASSIGN(point.n, read_number(value[0]));
        MIREVAN_TRY_ASSIGN(point.x, read_coordinate(value[1]));
        MIREVAN_TRY_ASSIGN(point.y, read_coordinate(value[2]));
        if (value.size() == 4) {
            MIREVAN_TRY_ASSIGN(point.label, read_label(value[3]));
        }
        return point;
    }
    return make_error(invalid_type(value, "struct ScreenOsdPointArg"));
}

void say_overlay_is_shaped_once(AppHandle& app)
{
    auto manager = shared_manager(app);
    // exchange returns the old value, so only the first call prints, even when several threads
    // arrive together. Without a manager there is nowhere to remember this, and nothing is
    // printed.
    if (!manager || manager->reported_uncomposited_overlay.exchange(true))
        return;
    std::fprintf(stderr, "warning: no compositing manager is running: the screen OSD overlay shows only its markers\n");
    std::fflush(stderr);
}

}

Json to_json(ScreenOsdPoint const& point)
{
    Json json = Json::object();
    json["n"] = point.n;
    json["x"] = point.x;
    json["y"] = point.y;
    json["label"] = point.label;
    return json;
}

Json to_json(ScreenOsdPayload const& payload)
{
    Json points = Json::array();
    for (auto const& point : payload.points)
        points.push_back(to_json(point));
    Json json = Json::object();
    json["points"] = std::move(points);
    // The points stay in desktop coordinates; whoever draws them subtracts this origin to get
    // window points, as layout_marker does.
    json["originX"] = payload.origin_x;
    json["originY"] = payload.origin_y;
    json["durationMs"] = payload.duration_ms;
    return json;
}

Json to_json(ScreenTutorTargetPoint const& point)
{
    Json json = Json::object();
    json["available"] = point.available;
    json["x"] = point.x;
    json["y"] = point.y;
    json["scaleFactor"] = point.scale_factor;
    return json;
}

ipc::ShapeRef screen_osd_points_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built on the first call and shared by later ones; C++ guarantees that a local static is
    // initialised once, even with several threads.
    static ipc::ShapeRef const shape = list(named("ScreenOsdPoint",
        object({ required("x", number()), required("y", number()), optional("n", nullable(integer())), optional("label", nullable(text())) })));
    return shape;
}

ipc::ShapeRef screen_tutor_target_point_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    static ipc::ShapeRef const shape = named("ScreenTutorTargetPoint",
        object({ required("available", boolean()), required("x", number()), required("y", number()), required("scaleFactor", number()) }));
    return shape;
}

// An empty array is valid and gives an empty list, which show_screen_osd treats as a request to
// hide.
Result<std::vector<ScreenOsdPointArg>> read_screen_osd_points(Json const& value)
{
    if (!value.is_array())
        return make_error(invalid_type(value, "a sequence"));
    std::vector<ScreenOsdPointArg> points;
    points.reserve(value.size());
    for (auto const& item : value) {
        MIREVAN_TRY_ASSIGN(auto point, read_point(item));
        points.push_back(std::move(point));
    }
    return points;
}

// Trims the label, turns each run of white space into one space and cuts the result at a number of
// code points, not bytes. "  Save \n file " becomes "Save file".
std::string sanitize_screen_osd_label(std::optional<std::string> const& label)
{
    std::string out;
    if (label) {
        std::size_t kept = 0;
        bool gap = false;
        std::size_t index = 0;
        auto const& text = *label;
        // Reading stops once the limit is reached, so the rest of a very long label is not
        // decoded.
        while (index < text.size() && kept < screen_osd_label_max_chars) {
            // An invalid unit counts as one U+FFFD, so the cut never
            // splits or loses text silently.
            auto decoded = text::decode_at(text, index);
            // The index moves on before the white space branch continues; otherwise that branch
            // would loop on the same character forever.
            index += decoded.length;
            char32_t code = decoded.code_point;
            if (text::is_white_space(code)) {
                // A gap is only remembered here and written when another character follows. White
                // space at the end is therefore dropped, and at the start there is no text yet to
                // separate.
                gap = !out.empty();
                continue;
            }
            if (gap) {
                out += ' ';
                ++kept;
                gap = false;
                // The space counts towards the limit too. If it takes the last place, the pending
                // character must be left out or the label would be one too long.
                if (kept == screen_osd_label_max_chars)
                    break;
            }
            text::append_utf8(out, code);
            ++kept;
        }
    }
    // Reached with no label, an empty one or one made of white space alone.
    if (out.empty())
        return "Here";
    return out;
}

std::vector<ScreenOsdPoint> clean_screen_osd_points(std::vector<ScreenOsdPointArg> const& points)
{
    std::vector<ScreenOsdPoint> cleaned;
    for (auto const& point : points) {
        // The limit counts the points kept, so those dropped for coordinates that are not finite
        // use up no place.
        if (cleaned.size() == screen_osd_max_points)
            break;
        if (!std::isfinite(point.x) || !std::isfinite(point.y))
            continue;
        // Also counted among the kept points: if the first one given is dropped, the second gets
        // position 1.
        auto position = static_cast<std::uint32_t>(cleaned.size() + 1);
        ScreenOsdPoint clean;
        // A usable number is kept even when another point has it. A first point numbered 2
        // followed by one without a number gives two markers numbered 2.
        clean.n = point.n && *point.n >= 1 && *point.n <= screen_osd_max_points ? *point.n : position;
        clean.x = clamp_position(point.x);
        clean.y = clamp_position(point.y);
        clean.label = sanitize_screen_osd_label(point.label);
        cleaned.push_back(std::move(clean));
    }
    return cleaned;
}

// The list must not be empty, since front() has no answer then. The result refers into the list
// and lasts only as long as its elements stay in place; when several points are numbered 1, the
// first is taken.
ScreenOsdPoint const& screen_osd_anchor(std::vector<ScreenOsdPoint> const& points)
{
    auto numbered_one = std::find_if(points.begin(), points.end(), [](ScreenOsdPoint const& point) { return point.n == 1; });
    return numbered_one != points.end() ? *numbered_one : points.front();
}

std::uint64_t screen_osd_duration(std::optional<std::uint64_t> duration_ms)
{
    if (!duration_ms)
        return screen_osd_default_duration_ms;
    return std::clamp(*duration_ms, screen_osd_min_duration_ms, screen_osd_max_duration_ms);
}

namespace {

// The appearance the pages follow; a configuration that cannot be read
// gives the dark one, as it does to the pages.
std::string configured_appearance(AppHandle& app)
{
    auto config = config::load_config(app);
    return config ? config::normalize_appearance(config->preferences.appearance) : "dark";
}

}

Result<void> show_screen_osd_now(AppHandle& app, LogicalRect const& placement, ScreenOsdPayload const& payload)
{
    auto backend = surface_backend(app);
    if (!backend)
        return make_error(std::string(backend_unavailable_text));
    MIREVAN_TRY(backend->show_markers(app, { placement, payload, configured_appearance(app) }));
    if (!app.is_composited())
        say_overlay_is_shaped_once(app);
    return {};
}

Result<void> show_screen_osd(AppHandle& app, std::vector<ScreenOsdPointArg> const& points, std::optional<std::uint64_t> duration_ms)
{
    auto cleaned = clean_screen_osd_points(points);
    // A list with no usable point takes down the markers already shown instead of leaving them up.
    if (cleaned.empty())
        return hide_screen_osd(app);
    auto const& anchor = screen_osd_anchor(cleaned);
    // One monitor is covered, the anchor's. Points on other monitors stay in the payload but lie
    // outside the overlay window.
    auto placement = screen_osd_fullscreen_placement(app, anchor.x, anchor.y);
    // The anchor refers into the list moved here, so the placement has to be worked out
    // beforehand.
    ScreenOsdPayload payload { std::move(cleaned), placement.x, placement.y, screen_osd_duration(duration_ms) };
    return show_screen_osd_now(app, placement, payload);
}

Result<void> hide_screen_osd(AppHandle& app)
{
    auto backend = surface_backend(app);
    if (!backend)
        return make_error(std::string(backend_unavailable_text));
    return backend->hide_markers(app);
}

ScreenTutorTargetPoint screen_tutor_target_point(double x, double y)
{
    // The zeros only fill the fields; available tells the caller not to use them.
    if (!std::isfinite(x) || !std::isfinite(y))
        return { false, 0, 0, 1.0 };
    return { true, clamp_position(x), clamp_position(y), 1.0 };
}

}
