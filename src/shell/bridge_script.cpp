#include "shell/bridge_script.hpp"

#include "core/json.hpp"
#include "ipc/args.hpp"
#include "ipc/bridge_slices.hpp"
#include "ipc/command_table.hpp"

namespace mirevan::shell {

namespace {

// The script built from the pages' source (web/src/shared/injectedBridge.ts).
// It installs the bridge on `window` and reads the window label and the
// argument limits from the names LABEL and LIMITS, and the length of the
// slices it sends a large message in from SLICE, which the wrapper below
// binds, so nothing but the bridge itself becomes visible to the page.
constexpr char const* script_body =
#include "injected_bridge.inc"
    ;

}

std::string bridge_script(std::string_view window_label, ipc::CommandTable const& commands)
{
    Json limits = Json::object();
    for (auto name : commands.names()) {
        if (auto const* spec = commands.find(name))
            limits[std::string(name)] = Json { ipc::args_text_limit(*spec), spec->args.empty() ? std::string("args") : std::string(spec->args.front().key) };
    }
    // The label is the shell's own constant and the limits the table's,
    // written as JSON literals.
    return "(function (LABEL, LIMITS, SLICE) {\n" + std::string(script_body) + "})(" + dump_json(Json(std::string(window_label))) + ", "
        + dump_json(limits) + ", " + std::to_string(ipc::bridge_slice_units) + ");\n";
}

}
