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
    using namespace ipc::shape;
    table.add({ .name = "get_app_about",
        .mode = ipc::CommandMode::Sync,
        .handler = get_app_about,
        .result = named("AppAbout", object({ required("name", text()), required("version", text()), required("commit", text()) })) });
}

}
