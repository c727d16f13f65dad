#include "shell/carried_move.hpp"

#include "desktop/surface_hooks.hpp"
#include "shell/callback_guard.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirevan::shell {

namespace {

// The moves under way, for the clocks that wake with their steps.
std::vector<CarriedMove const*>& moving()
{
    static std::vector<CarriedMove const*> moves;
    return moves;
}

void forget(CarriedMove const* move)
{
    auto& moves = moving();
    moves.erase(std::remove(moves.begin(), moves.end(), move), moves.end());
}

}

std::optional<gint64> carried_move_next_step()
{
    std::optional<gint64> next;
    for (auto const* move : moving()) {
        if (auto const at = move->next_step_at(); at && (!next || *at < *next))
            next = at;
    }
    return next;
}

StepWake wake_beside_step(gint64 due, std::optional<gint64> step, gint64 now, gint64 slack)
{
    if (!step || *step <= now || *step > due + slack)
        return { due, true };
    if (*step >= due - slack)
        return { *step, true };
    return { *step, false };
}

CarriedMove::CarriedMove(AppHandle& app, GtkWindow* window, std::string label, std::function<void(bool)> quiet)
    : m_app(app)
    , m_window(window)
    , m_label(std::move(label))
    , m_quiet(std::move(quiet))
{
}

CarriedMove::~CarriedMove() { stop(); }

void CarriedMove::start(desktop::SpriteMove const& move)
{
    stop();
    m_move = move;
    m_started = g_get_monotonic_time();
    if (m_quiet) {
        m_quiet(true);
        m_quieted = true;
    }
    auto const interval = guint(std::max(1.0, std::round(1000 / std::max(desktop::sprite_move_rate_min, move.rate))));
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, [](gpointer data) -> gboolean {
        return guarded("the pet's move", gboolean(G_SOURCE_REMOVE), [&]() -> gboolean {
            auto* self = static_cast<CarriedMove*>(data);
            self->step();
            return self->m_move ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        });
    }, this, nullptr);
    moving().push_back(this);
}

std::optional<gint64> CarriedMove::next_step_at() const
{
    if (!m_timer || !m_move)
        return std::nullopt;
    auto* source = g_main_context_find_source_by_id(nullptr, m_timer);
    if (!source)
        return std::nullopt;
    auto const at = g_source_get_ready_time(source);
    return at >= 0 ? std::optional<gint64>(at) : std::nullopt;
}

void CarriedMove::stop()
{
    // A finished move has removed its timer itself.
    if (m_timer && m_move)
        g_source_remove(m_timer);
    m_timer = 0;
    m_move.reset();
    forget(this);
    settle();
}

void CarriedMove::settle()
{
    if (m_quieted) {
        m_quieted = false;
        m_quiet(false);
    }
    // GtkWindow still holds the place it last asked for and skips a later
    // move to that place as one it already made: it learns where the move
    // left the window (the window is there already, so X sees no change).
    if (m_placed)
        gtk_window_move(m_window, m_placed->x, m_placed->y);
    m_placed.reset();
}

void CarriedMove::step()
{
    if (!m_move)
        return;
    double const since_ms = double(g_get_monotonic_time() - m_started) / 1000;
    auto const place = desktop::sprite_move_place(*m_move, since_ms);
    if (place.done) {
        m_move.reset();
        m_timer = 0;
        forget(this);
    }
    if (!m_placed || m_placed->x != place.x || m_placed->y != place.y) {
        // Straight to X: asking GtkWindow for the place would cost three
        // round trips to the X server for the position and a layout pass for
        // the move, 20 times a second, and neither changes what the move does.
        if (auto* window = gtk_widget_get_window(GTK_WIDGET(m_window))) {
            gdk_window_move(window, place.x, place.y);
            m_placed = Place { place.x, place.y };
            gint width = 0, height = 0;
            gtk_window_get_size(m_window, &width, &height);
            (void)desktop::sync_anchored_surfaces(m_app, m_label, LogicalRect { double(place.x), double(place.y), double(width), double(height) }, true);
        }
    }
    if (place.done)
        settle();
}

}
