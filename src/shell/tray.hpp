#pragma once

// The tray icon ("mirevan-tray") with the application's menu, through
// libayatana-appindicator: a StatusNotifierItem where a tray host listens,
// else an XEmbed icon. Without any tray the application warns once and runs
// on without one.

#include "core/app_handle.hpp"
#include "config/tray_hook.hpp"
#include "core/result.hpp"
#include "desktop/tray_menu.hpp"

#include <memory>
#include <string>

namespace mirevan {

// Builds the tray, labelled in the configured language: its items and its
// relabelling hook for the configuration. Main thread only.
struct Tray {
    std::shared_ptr<desktop::TrayMenuItems> items;
    std::shared_ptr<config::TrayRelabeler> relabeler;
};
Result<Tray> setup_tray(AppHandle& app);

// The menu-event hook: answers a click on the item with this id.
void handle_tray_menu_event(AppHandle& app, std::string const& id);

}
