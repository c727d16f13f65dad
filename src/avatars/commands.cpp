#include "avatars/commands.hpp"

#include "avatars/library.hpp"
#include "avatars/package.hpp"

namespace mirevan::avatars {

namespace {

using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;

CommandResult list_avatars_command(CommandCall& call)
{
    MIREVAN_TRY_ASSIGN(auto avatars, list_avatars(call.app));
    Json list = Json::array();
    for (auto const& info : avatars)
        list.push_back(avatar_info_to_json(info));
    return list;
}

CommandResult upload_avatar_command(CommandCall& call)
{
    MIREVAN_TRY_ASSIGN(auto info, upload_avatar(call.app, call.args.text(0), call.args.bytes(1)));
    return avatar_info_to_json(info);
}

}

void register_avatar_commands(ipc::CommandTable& table)
{
    table.add({ "list_avatars", CommandMode::Sync, {}, list_avatars_command });
    table.add({ "remove_avatar", CommandMode::Sync, { { "avatarId", ArgType::Text } },
        [](CommandCall& call) { return remove_avatar(call.app, call.args.text(0)); } });
    table.add({ "set_active_avatar", CommandMode::Sync, { { "avatarId", ArgType::Text } },
        [](CommandCall& call) { return set_active_avatar(call.app, call.args.text(0)); } });
    table.add({ "open_custom_avatar_url", CommandMode::Sync, {}, [](CommandCall& call) -> CommandResult {
                   MIREVAN_TRY(open_custom_avatar_url(call.app));
                   return Json(nullptr);
               } });
    // The byte list keeps at most the package ceiling; the configured limit
    // (read at run time) is compared with the full count in the command.
    ipc::ArgSpec bytes { "bytes", ArgType::ByteList };
    bytes.max_bytes = static_cast<std::size_t>(package_byte_ceiling);
    table.add({ "upload_avatar", CommandMode::Sync, { { "originalName", ArgType::Text }, bytes }, upload_avatar_command });
}

}
