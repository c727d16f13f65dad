#pragma once

// Runs one command of a table as the router runs it for a page's call:
// the arguments as the page's JSON text, from the page of window `label`.

#include "ipc/command_table.hpp"
#include "ipc/router.hpp"

#include <string>

namespace mirevan::test {

inline ipc::CommandResult invoke(ipc::CommandTable const& table, AppHandle& app, std::string const& name,
    std::string const& args_json = "{}", std::string const& label = "main")
{
    auto const* spec = table.find(name);
    if (!spec)
        return make_error("Command " + name + " not found");
    ipc::CommandRequest request;
    request.name = name;
    request.args_json = args_json;
    request.window_label = label;
    return ipc::run_command(*spec, app, request);
}

}
