#include "app/commands.hpp"

#include "core/app_info.hpp"

namespace mirevan {

namespace {

ipc::CommandResult get_app_about(ipc::CommandCall&)
{
    Json about = Json::object();
    about["name"] = product_name;
    about["version"] = product_version;
    about["commit"] = build_commit();
    return about;
}

}

void register_shell_commands(ipc::CommandTable& table)
{
    table.add({ "get_app_about", ipc::CommandMode::Sync, {}, get_app_about });
}

}
