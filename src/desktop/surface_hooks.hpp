#pragma once

// The auxiliary-window operations that the pet window commands and the tray
// call. The auxiliary-window code implements them; start-up builds that as
// the SurfaceWindowHooks service. Without it (no auxiliary windows yet, the
// headless runner) every call does
// nothing and succeeds, and the menu position falls back to (96, 96).

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/window_labels.hpp"

#include <string_view>

namespace mirevan::desktop {

struct MenuPosition {
    double x { 0 };
    double y { 0 };
};

class SurfaceWindowHooks {
public:
    virtual ~SurfaceWindowHooks() = default;

    // Moves the auxiliary windows anchored to `anchor_label` after the anchor
    // moved to `anchor` (logical points).
    virtual Result<void> sync_anchored_surfaces(AppHandle& app, std::string_view anchor_label, LogicalRect const& anchor, bool move) = 0;
    // Hides one auxiliary window (and tells its owner, where it has one).
    virtual Result<void> hide_surface_window(AppHandle& app, std::string_view label) = 0;

    // The window openers of the tray.
    virtual MenuPosition cursor_menu_position(AppHandle& app, double menu_height) = 0;
    virtual Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height) = 0;
    virtual Result<void> show_notifications_window(AppHandle& app) = 0;
    virtual Result<void> show_help_window(AppHandle& app) = 0;
    virtual Result<void> show_about_window(AppHandle& app) = 0;
};

// The calls below go to the registered hooks, or do nothing without them.
Result<void> sync_anchored_surfaces(AppHandle& app, std::string_view anchor_label, LogicalRect const& anchor, bool move);
Result<void> hide_surface_window(AppHandle& app, std::string_view label);
MenuPosition cursor_menu_position(AppHandle& app, double menu_height);
Result<void> show_menu_window(AppHandle& app, double x, double y, double width, double height);
Result<void> show_notifications_window(AppHandle& app);
Result<void> show_help_window(AppHandle& app);
Result<void> show_about_window(AppHandle& app);

}
