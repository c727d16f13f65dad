#pragma once

// The environment WebKit reads when its processes start: chosen from the
// machine (a GPU render node or none) and the display (a compositing manager
// or none). Set before GTK or WebKit starts; values the user set are kept.

namespace mirevan::x11 {

void set_rendering_environment();

}
