#pragma once

// The straight walk the shell carries for the pet (see desktop::SpriteMove):
// while the page's loop sleeps, the window travels along the segment on a
// timer of the main loop, and the windows anchored to the pet follow as they
// follow the page's own moves. The pet window's only owner of that move.

#include "core/app_handle.hpp"
#include "desktop/pet_sprite.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace mirevan::shell {

class CarriedMove {
public:
    // `quiet` is told when a move begins (true) and when it has ended
    // (false): the window's configure events in between come from the move.
    CarriedMove(AppHandle& app, GtkWindow* window, std::string label, std::function<void(bool)> quiet = {});
    ~CarriedMove();
    CarriedMove(CarriedMove const&) = delete;
    CarriedMove& operator=(CarriedMove const&) = delete;

    // Starts a move from the window's place now; a move under way stops first.
    void start(desktop::SpriteMove const& move);
    // The window stays where the move has brought it.
    void stop();
    // Whether a move in the play physics' steps (the pet steered) is under way.
    bool steering() const { return m_move && m_move->steps; }

private:
    // One step of the move; the window's size stays.
    void step();
    // Hands the place the move reached to GtkWindow.
    void settle();

    struct Place {
        int x { 0 };
        int y { 0 };
    };

    AppHandle& m_app;
    GtkWindow* m_window;
    std::string m_label;
    std::function<void(bool)> m_quiet;
    bool m_quieted { false };
    std::optional<desktop::SpriteMove> m_move;
    // Where this move last put the window (nowhere yet after its start).
    std::optional<Place> m_placed;
    gint64 m_started { 0 };
    guint m_timer { 0 };
};

}
