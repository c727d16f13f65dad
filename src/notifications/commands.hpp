#pragma once

#include "desktop/tray_menu.hpp"
#include "ipc/command_table.hpp"

#include <memory>

namespace mirevan::notifications {

// Adds the six notification commands.
void register_notifications_commands(ipc::CommandTable& table);

// The unread count for the tray's notifications item, read from the cache.
std::shared_ptr<desktop::UnreadNotificationsSource> make_unread_notifications_source();

}
