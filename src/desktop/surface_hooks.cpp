/*
 * Forwards auxiliary-window calls to the SurfaceWindowHooks service, looked up afresh on each
 * call, so callers need not know whether one is registered. Without it the operations succeed
 * without effect, so success does not prove that a window was shown, moved or hidden.
 */
#include "desktop/surface_hooks.hpp"

namespace mirevan::desktop {

namespace {

std::shared_ptr<SurfaceWindowHooks> hooks(AppHandle& app) { return app.services().get<SurfaceWindowHooks>(); }

}

Result<void> sync_anchored_surfaces(AppHandle& app, std::string_view anchor_label, LogicalRect const& anchor, bool move)
{
    // The reference extends the life of the returned shared_ptr to the end of the if statement,
    // which keeps the hooks alive during the call.
    if (auto const& registered = hooks(app))
        return registered->sync_anchored_surfaces(app, anchor_label, anchor, move);
    return {};
}

Result<void> hide_surface_window(AppHandle& app, std::string_view label)
{
    if (auto const& registered = hooks(app))
        return registered->hide_surface_window(app, label);
    return {};
}

MenuPosition cursor_menu_position(AppHandle& app, double menu_height)
{
    // The fallback position ignores menu_height.
    if (auto const& registered = hooks(app))
        return registered->cursor_menu_position(app, menu_height);
    return { 96, 96 };
}

Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height)
{
    if (auto const& registered = hooks(app))
        return registered->show_menu_window(app, x, y, width, height);
    return {};
}

Result<void> show_notifications_window(AppHandle& app)
{
    if (auto const& registered = hooks(app))
        return registered->show_notifications_window(app);
    return {};
}

Result<void> show_help_window(AppHandle& app)
{
    if (auto const& registered = hooks(app))
        return registered->show_help_window(app);
    return {};
}

Result<void> show_about_window(AppHandle& app)
{
    if (auto const& registered = hooks(app))
        return registered->show_about_window(app);
    return {};
}

}
