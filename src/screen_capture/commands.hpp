#pragma once

#include "ipc/command_table.hpp"

namespace mirevan::screen_context_capture {

// The capture commands: the permission status and request, the context
// capture and its diagnosis. They run on the async runtime, so a slow
// capture never holds up the main thread.
void register_capture_commands(ipc::CommandTable& table);

}
