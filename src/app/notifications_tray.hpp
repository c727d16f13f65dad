#pragma once

// The tray's notifications item and the notifications feed know nothing of
// each other; these services join them: the tray reads the cached feed's
// unread count when it is built, and every view a notifications command
// hands out relabels the item.

#include "desktop/tray_menu.hpp"
#include "notifications/commands.hpp"

#include <memory>

namespace mirevan {

// The unread count the tray shows from its start: the cached feed's.
std::shared_ptr<desktop::UnreadNotificationsSource> make_unread_notifications_source();

// Relabels the tray's notifications item with each new unread count.
std::shared_ptr<notifications::UnreadCountListener> make_tray_unread_label();

}
