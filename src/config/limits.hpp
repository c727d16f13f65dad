#pragma once

// The ranges the configuration keeps, in one place: the load rules and the
// one-setting commands both clamp with these, and the build writes them for
// the pages (web/src/shared/generated/configLimits.ts), whose clamps use
// the same numbers.

#include <cmath>

namespace mirevan::config {

// Raises to the lower bound, then lowers to the upper bound. NaN stays NaN.
inline double clamp_to(double value, double low, double high)
{
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

struct Limit {
    double low;
    double high;
    // What a non-finite value becomes.
    double fallback;

    // A non-finite value becomes the fallback; any other is clamped.
    double apply(double value) const { return std::isfinite(value) ? clamp_to(value, low, high) : fallback; }
};

inline constexpr Limit bubble_scale_limit { 0.5, 1.6, 0.7 };
inline constexpr Limit bubble_text_size_limit { 9, 28, 12 };
inline constexpr Limit liveliness_limit { 0, 1, 0.5 };

// A setting that carries its own bounds (size, animation speed, teleport
// duration): the lower bound is kept within [floor, ceiling] (a non-finite
// one becomes low_fallback), the upper bound within [lower bound, ceiling]
// (a non-finite one becomes the ceiling).
struct BoundsLimit {
    double floor;
    double ceiling;
    double low_fallback;
};

inline constexpr BoundsLimit avatar_size_bounds { 0.01, 4, 0.2 };
inline constexpr BoundsLimit normal_speed_bounds { 0.1, 3, 0.1 };
inline constexpr BoundsLimit teleport_ms_bounds { 100, 3000, 100 };

// A load takes an avatar max_size at or below this for a mistake and
// raises it to the ceiling of the size bounds.
inline constexpr double smallest_avatar_max_size = 1.2;

// The avatar size a load gives a non-finite value.
inline constexpr double default_avatar_size = 0.8;
// Teleport durations of files older than version 3 are read from the old
// field and kept within the teleport bounds, 520 when not finite.
inline constexpr Limit migrated_teleport_ms_limit { teleport_ms_bounds.floor, teleport_ms_bounds.ceiling, 520 };

}
