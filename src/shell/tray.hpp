#pragma once

// The tray icon ("mirevan-tray") with the application's menu, through
// libayatana-appindicator: a StatusNotifierItem where a tray host listens,
// else an XEmbed icon. Without any tray the application warns once and runs
// on without one.

#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <string>

namespace mirevan {

// Builds the tray once, labelled in the configured language, and registers
// its items as `desktop::TrayMenuItems` and as the configuration's
// `TrayRelabeler`. Main thread only.
Result<void> setup_tray(AppHandle& app);

// The menu-event hook: answers a click on the item with this id.
void handle_tray_menu_event(AppHandle& app, std::string const& id);

}
