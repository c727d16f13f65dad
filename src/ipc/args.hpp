#pragma once

#include "ipc/command.hpp"
#include "ipc/command_table.hpp"

namespace mirevan::ipc {

// Decodes a request's arguments in the order the command declares them. The
// first argument that cannot be decoded gives the full "invalid args" text.
Result<Args> decode_args(CommandSpec const& spec, CommandRequest const& request);

// The longest arguments text the command accepts: its declared size (at
// most 64 MiB), and room for its byte lists at their limits. Within it the
// decoded tree may hold at most 64 MiB and nest at most 128 levels.
std::size_t args_text_limit(CommandSpec const& spec);
// The largest of the table's commands.
std::size_t args_text_limit(CommandTable const& table);

// Why arguments longer than args_text_limit are refused (the reason in the
// "invalid args" text).
std::string args_too_large_text(CommandSpec const& spec);
// The whole "invalid args" text of arguments longer than args_text_limit,
// named by the command's first argument ("args" for a command without).
std::string args_too_large_error(CommandSpec const& spec);

// The "invalid args" text of one argument.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

}
