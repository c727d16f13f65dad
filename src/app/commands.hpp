#pragma once

#include "ipc/command_table.hpp"

namespace mirevan {

// The full command table of the application: every subsystem adds its rows
// here, in one place.
ipc::CommandTable build_command_table();

// Rows of the application shell itself.
void register_shell_commands(ipc::CommandTable& table);

}
