/*
 * Turns each request to open a surface into a table record and a rectangle, then passes both to
 * show_focused_surface, which runs the shared sequence. Centred, pointer and caller-given
 * positions are fitted to a work area there, while the chat surface goes through the anchor state
 * that the window manager keeps. The show itself may be put off until the page has loaded, so
 * success can mean that it is only queued.
 */
#include "surface_windows/show.hpp"

#include "core/event_names.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/placement.hpp"
#include "surface_windows/specs.hpp"
#include "surface_windows/windows.hpp"

#include <array>

namespace mirevan::surface_windows {

namespace {

constexpr std::string_view guide_reset_event = events::guide_reset;
constexpr std::string_view open_settings_panel_event = events::open_settings_panel;
constexpr std::string_view ai_chat_settings_panel = "murro-chat";

struct ShowOptions {
    // The chat surface: record the anchored target before placing.
    std::optional<LogicalRect> anchor_rect;
};

Result<void> show_focused_surface(AppHandle& app, SurfaceWindowSpec const& spec, LogicalRect placement, ShowOptions const& options = {})
{
    // Comes first because sync_anchored_surfaces skips a surface that has no window, and the
    // anchored target would then not be recorded.
    MIREVAN_TRY_ASSIGN(auto handle, ensure_surface_window(app, spec));
    if (options.anchor_rect) {
        std::array<SurfaceWindowSpec const, 1> only { spec };
        MIREVAN_TRY(sync_anchored_surfaces(app, only, pet_window_label, *options.anchor_rect));
    } else {
        // A menu asked for near the pet stays on the pet's monitor.
        auto corner = fit_in_work_area(app, placement);
        placement.x = clamp_position(corner.x);
        placement.y = clamp_position(corner.y);
    }
    // Placed while the show is still to come; show_prepared_surface may then move the window to a
    // pending anchored position.
    auto* window = handle.window;
    MIREVAN_TRY(apply_surface_placement(app, *window, spec, placement));
    MIREVAN_TRY(window->configure_menu_panel());
    // This callback can run after the function has returned, so it captures app alone and no
    // reference to spec, placement or options. It is skipped when a later show or hide has raised
    // the request count, and an error in a delayed run goes to stderr instead of the caller.
    return show_surface_when_loaded(app, *window, spec, placement, [&app](ShellWindow& shown) -> Result<void> {
        MIREVAN_TRY(shown.focus_for_keyboard());
        auto backend = surface_backend(app);
        if (!backend)
            return make_error(std::string(backend_unavailable_text));
        return backend->focus(shown);
    });
}

Result<void> show_centered(AppHandle& app, std::string_view label)
{
    auto const& spec = surface_window_spec(label);
    auto corner = centered_window_position(app, spec.width, spec.height);
    return show_focused_surface(app, spec, { corner.x, corner.y, spec.width, spec.height });
}

}

Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height)
{
    auto const& spec = surface_window_spec(menu_surface_label);
    LogicalRect placement { x, y, clamp_size(width, settings_menu_width), clamp_size(height, settings_menu_height) };
    return show_focused_surface(app, spec, placement);
}

Result<void> show_play_game_menu_now(AppHandle& app)
{
    auto const& spec = surface_window_spec(play_menu_surface_label);
    // The corner is worked out from play_menu_height but the window is sized from the record; both
    // are 430 and must stay equal.
    auto corner = cursor_menu_position(app, play_menu_height);
    return show_focused_surface(app, spec, { corner.x, corner.y, spec.width, spec.height });
}

Result<void> show_help_window(AppHandle& app)
{
    // A failed show returns here, before the reset is sent; a failed reset does not fail the
    // command.
    MIREVAN_TRY(show_centered(app, help_surface_label));
    (void)app.emit_to(help_surface_label, guide_reset_event, Json(nullptr));
    return {};
}

Result<void> show_about_window(AppHandle& app) { return show_centered(app, about_surface_label); }

Result<void> show_notifications_window(AppHandle& app) { return show_centered(app, notifications_surface_label); }

Result<void> show_murro_chat_surface_now(AppHandle& app, double x, double y, double width, double height)
{
    auto const& spec = surface_window_spec(murro_chat_surface_label);
    LogicalRect pet { clamp_position(x), clamp_position(y), clamp_size(width, size_min), clamp_size(height, size_min) };
    // Dereferencing the anchor relies on this label's record having one.
    auto corner = anchored_surface_position(app, *spec.anchor, spec.width, spec.height, pet);
    LogicalRect placement { corner.x, corner.y, spec.width, spec.height };
    return show_focused_surface(app, spec, placement, { .anchor_rect = pet });
}

Result<void> open_ai_chat_settings_now(AppHandle& app)
{
    auto corner = cursor_menu_position(app, settings_menu_height);
    MIREVAN_TRY(show_menu_window(app, corner.x, corner.y, settings_menu_width, settings_menu_height));
    Json const panel(std::string { ai_chat_settings_panel });
    // At once, for a page whose listener is already there ...
    (void)app.emit_to(menu_surface_label, open_settings_panel_event, panel);
    // ... and once more when the page has reported ready (at once when it
    // already has). A page that never reports gets nothing more, silently.
    if (auto backend = surface_backend(app)) {
        // emit_surface_event sleeps between its checks for the ready report, so it is spawned
        // instead of being run here on the main thread. The panel is copied because the task can
        // outlive this call.
        backend->spawn(app, [&app, panel] {
            (void)emit_surface_event(app, menu_surface_label, open_settings_panel_event, panel);
        });
    }
    return {};
}

}
