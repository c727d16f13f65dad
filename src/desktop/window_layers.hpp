#pragma once

// The native layers that the pet window and the settings window draw beside
// their pages, declared here, where the commands that drive them live. The
// shell's pet window and settings window implement them; a command finds
// them on the window of the page that called it (a cross-cast of the
// application handle's window), so the base layer's ShellWindow names none
// of them.

#include "core/result.hpp"

namespace mirevan::desktop {

struct PetSpriteFrame;
struct GameScene;
struct HoldMeter;
struct AvatarPreviewScene;

// What the pet window draws natively. Main thread only.
class PetWindowLayers {
public:
    virtual ~PetWindowLayers() = default;

    // Draws the pet's sprite in the window.
    virtual Result<void> draw_sprite(PetSpriteFrame const& frame) = 0;
    // Draws the play game's pieces beside the window.
    virtual Result<void> draw_game(GameScene const& scene) = 0;
    // Draws the play game menu's hold meter in a small window of its own.
    virtual Result<void> draw_hold_meter(HoldMeter const& meter) = 0;
};

// What the settings window draws natively: the avatar cards' previews over
// its page. Main thread only.
class AvatarPreviewLayer {
public:
    virtual ~AvatarPreviewLayer() = default;

    virtual Result<void> show_avatar_previews(AvatarPreviewScene const& scene) = 0;
};

}
