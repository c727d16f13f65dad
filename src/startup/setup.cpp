#include "startup/startup.hpp"

#include "shell/application.hpp"
#include "shell/web_window.hpp"

#include <gtk/gtk.h>

namespace mirevan {

Result<void> setup_application(shell::Application& app)
{
    // 1. The AI runtime registry, before any command can ask for it.
    // TODO: register the AI runtime registry here when the AI chat lands.

    // 2. Allow the pages to load installed avatars; a failure stops start-up.
    // TODO: call allow_avatar_asset_directory here when the avatar library lands.

    // 3. The application becomes an accessory: on X11 there is no dock icon
    // or menu bar to hide, the windows' own hints keep it out of the taskbar.

    // 4. The pet window floats above everything, on every desktop, without
    // decorations and without taking the keyboard. Failures are ignored: the
    // window keeps whatever attributes were applied.
    if (auto* pet = app.web_window("main")) {
        auto* window = pet->gtk_window();
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_decorated(window, FALSE);
        (void)pet->configure_pal_panel();
        (void)pet->order_front_without_activation();
    }

    // 5. The tray; without it the application runs on (signals end it).
    // TODO: set up the tray here when the desktop layer lands.

    // 6. The auxiliary windows, created hidden.
    // TODO: prepare the managed surface windows here when they land.

    // 7. The global input listener.
    // TODO: start the control listener here when the desktop layer lands.

    return {};
}

}
