#pragma once

#include <string>
#include <string_view>

namespace mirevan::ipc {
class CommandTable;
}

namespace mirevan::shell {

// The name of the script message handler the bridge posts to.
inline constexpr char const* bridge_handler_name = "mirevan";

// The script injected at document start into every page of one window: it
// defines window.__MIREVAN__ (invoke, listen, emit, emitTo, convertFileSrc,
// the file-open dialog and the window handle) and the function through which
// the shell delivers events. An invoke whose arguments are larger than the
// command takes (see ipc::args_text_limit) is refused in the page, with the
// shell's own text, before anything is sent; a message longer than
// ipc::bridge_slice_units goes in slices (see ipc/bridge_slices.hpp).
std::string bridge_script(std::string_view window_label, ipc::CommandTable const& commands);

}
