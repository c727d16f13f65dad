#pragma once

#include "ipc/command_table.hpp"

namespace mirevan::config {

// Adds get_config and the eleven one-setting commands.
void register_config_commands(ipc::CommandTable& table);

}
