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

    // When this move's next step falls due (monotonic microseconds), while
    // it is under way.
    std::optional<gint64> next_step_at() const;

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

// When the next step of any carried move falls due (monotonic
// microseconds), if one is under way. Another clock of the main loop with a
// change due about then wakes with it (see wake_beside_step): the shell,
// the X server and the compositor then wake once for both.
std::optional<gint64> carried_move_next_step();

// When a clock with a change due at `due` wakes, while a carried move's
// next step falls at `step` (after `now`): with the step when the change
// falls within `slack` of it, before or after; at the step, only to look
// again at the step after it (`change` false), when the change falls later;
// else at `due`. Waking with a step costs no wake-up of its own.
struct StepWake {
    gint64 at { 0 };
    bool change { true };

    bool operator==(StepWake const&) const = default;
};
StepWake wake_beside_step(gint64 due, std::optional<gint64> step, gint64 now, gint64 slack);

}
