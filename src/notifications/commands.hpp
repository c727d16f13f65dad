#pragma once

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "ipc/command_table.hpp"

#include <cstdint>

namespace mirevan::notifications {

// Adds the six notification commands.
void register_notifications_commands(ipc::CommandTable& table);

// Told the unread count of every view a notifications command hands out
// (the tray's notifications label follows it): a service that start-up
// sets; without it nothing is told.
class UnreadCountListener {
public:
    virtual ~UnreadCountListener() = default;
    virtual void unread_count_changed(AppHandle& app, std::uint64_t unread_count) = 0;
};

// The unread count of the cached feed (the tray reads it when it is built).
Result<std::uint64_t> cached_unread_count(AppHandle& app);

}
