#pragma once

// The play game menu's hold meter as the shell draws it: a small window of
// its own at the work area's top-right, so that the pet's window never
// grows to the work area for it. The page keeps the hold's rules (when it
// starts, completes, is cancelled and hides) and sends the meter when one
// of them changes it; the shell fills the bar on its own timer until the
// hold is due to complete, and plays the meter's entrance and the full
// bar's flash.

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

#include <string_view>

namespace mirevan::desktop {

struct HoldMeter {
    // False: the meter is hidden at once.
    bool visible { false };
    // The meter's place in world points (its box is drawn from the corner).
    LogicalRect rect;
    // The bar's fill when sent (0..1) and the milliseconds until it is full
    // (0: it stays as it is).
    double progress { 0 };
    double full_in_ms { 0 };
    // The hold completed: the full bar flashes once.
    bool complete { false };

    bool operator==(HoldMeter const&) const = default;
};

Result<HoldMeter> read_hold_meter(Json const& value);
// The fields read_hold_meter takes, for the pages' types and the tests.
ipc::ShapeRef hold_meter_shape();

// The bar's fill `since_ms` after the meter was sent.
double hold_meter_progress(HoldMeter const& meter, double since_ms);

// The meter's look as the stylesheet animates it: the entrance (a fade over
// 140 ms and a rise of 8 points over 160 ms, both eased) `since_shown_ms`
// after it showed, and the full bar's brightness `since_complete_ms` after
// the hold completed (a 360 ms flash up to 1.9 at 45 %, eased out).
struct HoldMeterLook {
    double opacity { 1 };
    double dy { 0 };
};
HoldMeterLook hold_meter_entrance(double since_shown_ms);
double hold_meter_flash(double since_complete_ms);

// How long the entrance and the flash run.
inline constexpr double hold_meter_entrance_ms = 160;
inline constexpr double hold_meter_flash_ms = 360;

// Draws (or hides) the hold meter of the pet window `label`.
Result<void> draw_hold_meter(AppHandle& app, std::string_view label, HoldMeter const& meter);

void register_hold_meter_commands(ipc::CommandTable& table);

}
