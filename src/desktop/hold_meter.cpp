/*
 * Checks the hold meter the page sends as JSON, works out its fill, entrance and flash for a given
 * moment, and passes it to the pet window to draw. The command takes its argument through
 * read_hold_meter, so its handler gets a whole HoldMeter or does not draw. The timing functions
 * keep no state: each answers from the milliseconds it is given, so the caller keeps the clock.
 */
#include "desktop/hold_meter.hpp"

#include "core/window_labels.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/timing_curve.hpp"
#include "desktop/window_layers.hpp"

#include <algorithm>
#include <any>
#include <cmath>

namespace mirevan::desktop {

namespace {

Result<double> read_meter_number(Json const& object, char const* key, double low, double high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return make_error(std::string("hold meter field ") + key + " must be a number");
    double const value = it->get<double>();
    // NaN is neither below `low` nor above `high`, so without the finite check it would pass the
    // range test. Both ends of the range are allowed.
    if (!std::isfinite(value) || value < low || value > high)
        return make_error(std::string("hold meter field ") + key + " is out of range");
    return value;
}

Result<bool> read_meter_flag(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return make_error(std::string("hold meter field ") + key + " must be true or false");
    return it->get<bool>();
}

// The record travels as std::any, so the type stored here has to stay the HoldMeter that the
// command's handler asks for.
Result<std::any> read_meter_arg(Json const& value)
{
    auto meter = read_hold_meter(value);
    if (!meter)
        return std::move(meter).take_error();
    return std::any(std::move(meter).value());
}

// The control points of the CSS timings `ease` and, below, `ease-out`.
double ease(double part) { return cubic_bezier(0.25, 0.1, 0.25, 1, part); }
double ease_out(double part) { return cubic_bezier(0, 0, 0.58, 1, part); }

// The longest fill the page asks for: the hold's 3 s, with room.
constexpr double full_in_ms_max = 60000;
constexpr double meter_size_max = 4096;

}

// The meter as read_hold_meter takes it: hidden, or its box, fill and
// countdown.
ipc::ShapeRef hold_meter_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    // Built on the first call and shared after that. It tells only names and types; the ranges are
    // checked in read_hold_meter, and a field added there has to be added here too.
    static ipc::ShapeRef const meter = named("HoldMeter",
        one_of({ object({ required("visible", literal(false)) }),
            object({ required("visible", literal(true)), required("x", number()), required("y", number()), required("width", number()),
                required("height", number()), required("progress", number()), required("fullInMs", number()),
                required("complete", boolean()) }) }));
    return meter;
}

Result<HoldMeter> read_hold_meter(Json const& value)
{
    if (!value.is_object())
        return make_error("the hold meter must be an object");
    HoldMeter meter;
    MIREVAN_TRY_ASSIGN(meter.visible, read_meter_flag(value, "visible"));
    // A hidden meter needs no other field: the rest are not read and keep their defaults.
    if (!meter.visible)
        return meter;
    MIREVAN_TRY_ASSIGN(meter.rect.x, read_meter_number(value, "x", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(meter.rect.y, read_meter_number(value, "y", -pet_position_limit, pet_position_limit));
    MIREVAN_TRY_ASSIGN(meter.rect.width, read_meter_number(value, "width", 1, meter_size_max));
    MIREVAN_TRY_ASSIGN(meter.rect.height, read_meter_number(value, "height", 1, meter_size_max));
    MIREVAN_TRY_ASSIGN(meter.progress, read_meter_number(value, "progress", 0, 1));
    MIREVAN_TRY_ASSIGN(meter.full_in_ms, read_meter_number(value, "fullInMs", 0, full_in_ms_max));
    MIREVAN_TRY_ASSIGN(meter.complete, read_meter_flag(value, "complete"));
    return meter;
}

double hold_meter_progress(HoldMeter const& meter, double since_ms)
{
    // Completion comes first, so the bar is full whatever fill and time were sent with it.
    if (meter.complete)
        return 1;
    // Also keeps the division below from dividing by zero.
    if (meter.full_in_ms <= 0)
        return meter.progress;
    double const part = std::clamp(since_ms / meter.full_in_ms, 0.0, 1.0);
    // The time fills only what was still empty: sent at 0.4 with 3000 ms to go, the bar after 1500
    // ms is at 0.4 + 0.6 * 0.5 = 0.7.
    return meter.progress + (1 - meter.progress) * part;
}

HoldMeterLook hold_meter_entrance(double since_shown_ms)
{
    double const fade = ease(std::clamp(since_shown_ms / 140, 0.0, 1.0));
    double const rise = ease(std::clamp(since_shown_ms / hold_meter_entrance_ms, 0.0, 1.0));
    // `dy` runs from -8 to 0. The fade is over 20 ms before the rise, so each has its own clamp.
    return { fade, -8 * (1 - rise) };
}

double hold_meter_flash(double since_complete_ms)
{
    // Two keyframe spans, each eased out on its own: up to 1.9 at 45 %,
    // back to none at the end.
    double const peak = 0.45 * hold_meter_flash_ms;
    if (since_complete_ms <= 0 || since_complete_ms >= hold_meter_flash_ms)
        return 1;
    // The peak falls at 162 ms, so 81 ms is halfway through the first span and 261 ms halfway
    // through the second, which lasts 198 ms.
    if (since_complete_ms < peak)
        return 1 + 0.9 * ease_out(since_complete_ms / peak);
    return 1.9 - 0.9 * ease_out((since_complete_ms - peak) / (hold_meter_flash_ms - peak));
}

Result<void> draw_hold_meter(AppHandle& app, std::string_view label, HoldMeter const& meter)
{
    if (label != pet_window_label)
        return make_error("only the pet window draws the hold meter");
    auto* window = app.window(label);
    if (!window)
        return make_error(std::string(label) + " window unavailable");
    // The cast answers null for a window without these layers, which becomes an error for the
    // page.
    auto* layers = dynamic_cast<PetWindowLayers*>(window);
    if (!layers)
        return make_error("this window draws no hold meter");
    return layers->draw_hold_meter(meter);
}

void register_hold_meter_commands(ipc::CommandTable& table)
{
    table.add({ "draw_hold_meter", ipc::CommandMode::Sync, { { .key = "meter", .type = ipc::ArgType::Record, .reader = read_meter_arg, .shape = hold_meter_shape() } }, [](ipc::CommandCall& call) -> ipc::CommandResult {
        return ipc::null_or_error(draw_hold_meter(call.app, call.window_label, call.args.record<HoldMeter>(0)));
    } });
}

}
