#include "app/commands.hpp"

namespace mirevan {

ipc::CommandTable build_command_table()
{
    ipc::CommandTable table;
    register_shell_commands(table);
    return table;
}

}
