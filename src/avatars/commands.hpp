#pragma once

#include "ipc/command_table.hpp"

namespace mirevan::avatars {

// Adds list_avatars, remove_avatar, set_active_avatar,
// open_custom_avatar_url and upload_avatar.
void register_avatar_commands(ipc::CommandTable& table);

}
