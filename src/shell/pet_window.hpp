#pragma once

// The pet's window: a web window plus the layers the shell draws for the
// pet page (the sprite, the play game's pieces, the play menu's hold
// meter), the walk the shell carries for the pet and the held keys' repeats
// kept from the page while the pet is steered.

#include "desktop/key_repeats.hpp"
#include "desktop/window_layers.hpp"
#include "shell/web_window.hpp"

#include <memory>
#include <vector>

namespace mirevan::shell {

class SpriteLayer;
class CarriedMove;
class GameLayer;
class HoldMeterWindow;

class PetWindow final : public WebWindow, public desktop::PetWindowLayers {
public:
    PetWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view);
    ~PetWindow() override;

    // A move the page asks for ends the walk the shell carries: the
    // sprite and the window follow the page's steps again.
    Result<void> set_position(double x, double y) override;

    // desktop::PetWindowLayers
    Result<void> draw_sprite(desktop::PetSpriteFrame const& frame) override;
    Result<void> draw_game(desktop::GameScene const& scene) override;
    Result<void> draw_hold_meter(desktop::HoldMeter const& meter) override;

    // Whether the page has asked for a shown sprite frame yet (its first
    // layout sends the frame hidden, the next frame shows it).
    bool sprite_asked_shown() const { return m_sprite_asked_shown; }

private:
    cairo_region_t const* layers_solid_region() const override;
    // While the shell carries a walk: the configure-event handlers on the
    // window other than the shell's own, held.
    void quiet_configure_handlers(bool quiet);
    static gboolean key_press_cb(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean key_release_cb(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer);
    static GdkFilterReturn key_repeat_filter_cb(GdkXEvent*, GdkEvent*, gpointer);

    // The pet's natively drawn sprite.
    std::unique_ptr<SpriteLayer> m_sprite;
    bool m_sprite_asked_shown { false };
    // The play game's pieces, in a window of their own under the pet's
    // (made for the first game shown).
    std::unique_ptr<GameLayer> m_game;
    // The play game menu's hold meter, in a small window of its own (made
    // for the first meter shown).
    std::unique_ptr<HoldMeterWindow> m_hold_meter;
    // The walk the shell carries for the pet.
    std::unique_ptr<CarriedMove> m_carried_move;
    // The held keys' repeats kept from the page while the pet is steered.
    desktop::KeyRepeats m_key_repeats;
    std::vector<gulong> m_quieted_handlers;
};

}
