#include "startup/startup.hpp"

#include "ai_chat/config.hpp"
#include "avatars/library.hpp"
#include "config/config_file.hpp"
#include "core/files.hpp"
#include "core/window_labels.hpp"
#include "notifications/cache.hpp"
#include "notifications/commands.hpp"
#include "platform/control_listener.hpp"
#include "platform/screen_context_capture.hpp"
#include "platform/x11_desktop_backend.hpp"
#include "shell/application.hpp"
#include "shell/surface_backend.hpp"
#include "shell/tray.hpp"
#include "shell/web_window.hpp"
#include "surface_windows/commands.hpp"
#include "surface_windows/manager.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

namespace mirevan {

Result<void> setup_application(shell::Application& app)
{
    // Temporary files that a write interrupted by a crash or a power loss
    // left beside the settings files.
    remove_interrupted_writes(app.data_dir(), { config::config_file_name, ai_chat::config_file_name, notifications::cache_file_name });

    // 1. The desktop's services, before any command can ask for them (the
    // AI runtime registry comes with the application handle): the X11
    // queries behind the desktop geometry commands, the auxiliary windows'
    // state, windowing backend and hooks, and the tray's unread count.
    auto& services = app.services();
    services.desktop = platform::make_x11_desktop_backend();
    services.surface_manager = surface_windows::new_shared_surface_window_manager();
    services.surface_backend = std::make_shared<shell::GtkSurfaceBackend>();
    services.surface_hooks = surface_windows::make_surface_window_hooks();
    // The unread count that the tray's notifications item shows from its start.
    services.unread_notifications = notifications::make_unread_notifications_source();
    // The screen capture works on an X connection of its own, so that it
    // can run off the main thread; it needs the display and the scale GDK
    // uses.
    if (auto* display = gdk_display_get_default()) {
        auto* root = gdk_get_default_root_window();
        services.screen_capture = platform::make_x11_capture_backend(gdk_display_get_name(display), root ? gdk_window_get_scale_factor(root) : 1);
    }

    // 2. Allow the pages to load installed avatars; a failure stops start-up.
    MIREVAN_TRY(avatars::allow_avatar_asset_directory(app));
    // The window captures a question carries may be shown by the pages too;
    // without them the pet runs on.
    if (auto allowed = screen_context_capture::allow_screenshot_assets(app); !allowed)
        std::fprintf(stderr, "warning: the screenshots folder is not available to the pages: %s\n", allowed.error().c_str());

    // 3. The application becomes an accessory: on X11 there is no dock icon
    // or menu bar to hide, the windows' own hints keep it out of the taskbar.

    // 4. The pet window floats above everything, on every desktop, without
    // decorations and without taking the keyboard. Failures are ignored: the
    // window keeps whatever attributes were applied.
    if (auto* pet = app.web_window(pet_window_label)) {
        auto* window = pet->gtk_window();
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_decorated(window, FALSE);
        (void)pet->configure_pal_panel();
        (void)pet->order_front_without_activation();
    }

    // 5. The tray; without it the application runs on (signals end it).
    if (auto tray = setup_tray(app)) {
        services.tray_items = tray->items;
        services.tray_relabeler = tray->relabeler;
    } else {
        std::fprintf(stderr, "warning: failed to set up tray; continuing without tray: %s\n", tray.error().c_str());
    }

    // 6. The auxiliary windows are not built here: each is built, hidden,
    // when it is first shown or sent an event (its page then loads).

    // 7. The global input listener; its thread runs while the application
    // holds it.
    MIREVAN_TRY_ASSIGN(auto listener, control_listener::start(app));
    services.control_listener = std::move(listener);

    return {};
}

}
