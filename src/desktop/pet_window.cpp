/*
 * Limits the pet window's geometry, moves, focuses, shows and hides it, and passes on the choice
 * of a mini-game. The functions share no state of their own: each looks the window up by label at
 * call time, so a window that is gone is noticed there. Moves and visibility changes also reach
 * the auxiliary windows, through the surface hooks.
 */
#include "desktop/pet_window.hpp"

#include "core/event_names.hpp"
#include "desktop/surface_hooks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace mirevan::desktop {

namespace {

double clean_position(double value)
{
    // Tested before clamping because std::clamp lets NaN through; infinity also becomes 0 here
    // instead of the limit.
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, -pet_position_limit, pet_position_limit);
}

double clean_size(double value)
{
    if (!std::isfinite(value))
        return pet_size_min;
    return std::clamp(value, pet_size_min, pet_size_max);
}

}

LogicalRect clean_pet_rect(double x, double y, double width, double height)
{
    return { clean_position(x), clean_position(y), clean_size(width), clean_size(height) };
}

bool is_play_game_id(std::string_view id)
{
    return std::find(play_game_ids.begin(), play_game_ids.end(), id) != play_game_ids.end();
}

Result<void> move_pet_window(AppHandle& app, std::string_view label, LogicalRect const& frame)
{
    auto* window = app.window(label);
    if (!window)
        return make_error(std::string(label) + " window unavailable");
    // Position and size go out as one request: two requests at thirty
    // layouts a second make the window jitter between them.
    MIREVAN_TRY(window->set_frame(frame));
    return sync_anchored_surfaces(app, pet_window_label, frame, true);
}

Result<void> focus_pet_window(AppHandle& app)
{
    auto* window = app.window(pet_window_label);
    if (!window)
        return make_error("main window unavailable");
    return window->focus_for_keyboard();
}

Result<void> release_pet_keyboard_focus(AppHandle& app)
{
    // A missing window counts as success here, while focus_pet_window reports it as an error.
    auto* window = app.window(pet_window_label);
    if (!window)
        return {};
    return window->restore_nonactivating();
}

Result<void> select_play_game(AppHandle& app, std::string_view game_id)
{
    // Ids match exactly, case included, so "coinrush" is refused and neither the event nor the
    // hiding happens.
    if (!is_play_game_id(game_id))
        return make_error("Unknown play game");
    MIREVAN_TRY(app.emit_to(pet_window_label, events::play_game_selected, Json(std::string(game_id))));
    (void)hide_surface_window(app, "play-menu");
    return {};
}

void toggle_pal_visibility(AppHandle& app)
{
    // Decided before the auxiliary windows are hidden, so the toggle answers the state the call
    // found; the pointer itself is fetched again afterwards.
    auto* window = app.window(pet_window_label);
    bool const show = !window || !window->is_visible();

    for (auto label : surface_window_labels)
        (void)hide_surface_window(app, label);

    // Hiding the auxiliary windows may have run window code: look again.
    window = app.window(pet_window_label);
    if (!window)
        return;
    if (show) {
        (void)window->show();
        // The panel set-up keeps the pet above other windows.
        (void)window->configure_pal_panel();
        (void)window->order_front_without_activation();
    } else {
        (void)window->hide();
    }
}

}
