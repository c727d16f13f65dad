#pragma once

#include "ipc/command_table.hpp"

namespace mirevan::ai_chat {

// The AI chat's rows of the command table: get_ai_chat_config,
// set_ai_chat_config, probe_ai_chat_provider, ask_ai_chat and
// ask_ai_chat_stream.
void register_ai_chat_commands(ipc::CommandTable& table);

}
