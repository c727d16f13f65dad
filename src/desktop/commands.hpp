#pragma once

#include "ipc/command_table.hpp"

namespace mirevan::desktop {

// The pet window control commands, the desktop geometry queries and the
// input permission query.
void register_desktop_commands(ipc::CommandTable& table);

}
