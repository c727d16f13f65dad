/*
 * Describes the pet window as plain values; corner_radius is left at its default 0, so no rounded
 * outline is computed.
 */
#include "shell/window_definition.hpp"

#include "core/app_info.hpp"
#include "core/window_labels.hpp"

namespace mirevan::shell {

WindowDefinition pet_window_definition()
{
    WindowDefinition definition;
    definition.label = std::string(pet_window_label);
    definition.page = "index.html";
    definition.title = std::string(product_name);
    definition.width = 240;
    definition.height = 256;
    definition.visible = true;
    definition.focus_at_creation = false;
    definition.transparent = true;
    // setup_application sets this and the next two again on the live window, so changing them only
    // here does not last.
    definition.decorations = false;
    definition.always_on_top = true;
    definition.skip_taskbar = true;
    definition.resizable = false;
    return definition;
}

}
