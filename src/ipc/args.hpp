#pragma once

#include "ipc/command.hpp"

namespace mirevan::ipc {

// Decodes a request's arguments in the order the command declares them. The
// first argument that cannot be decoded gives the full "invalid args" text.
Result<Args> decode_args(CommandSpec const& spec, CommandRequest const& request);

// The "invalid args" text of one argument.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

}
