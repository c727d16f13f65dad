#pragma once

// The shadows under the pet's sprite: a soft drop shadow, and a glow while
// the pet has the keyboard focus. The shell draws them under the sprite it
// draws itself; the build writes them as CSS for the pet page
// (web/src/shared/generated/spriteShadows.css), which draws them when the
// page shows the sprite. One table, so that both look the same.

namespace mirevan::desktop {

struct SpriteShadow {
    // Pixels down from the sprite.
    int offset_y;
    // The CSS blur radius in pixels: twice the Gaussian's deviation.
    int blur_radius;
    int red, green, blue;
    double alpha;

    double deviation() const { return blur_radius / 2.0; }
};

inline constexpr SpriteShadow sprite_drop_shadow { 10, 16, 32, 40, 58, 0.22 };
inline constexpr SpriteShadow sprite_focus_glow { 0, 10, 54, 160, 255, 0.7 };

}
