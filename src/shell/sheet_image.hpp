#pragma once

// A sprite sheet read and decoded for drawing with cairo, shared by the
// layers that draw sheets natively (the pet's sprite, the settings window's
// avatar previews). Decoding runs off the main thread: a large sheet takes
// tens of milliseconds.

#include "desktop/pet_sprite.hpp"
#include "shell/surface_ptr.hpp"

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

namespace mirevan::shell {

// A premultiplied ARGB32 image of the whole sheet, or why there is none.
struct DecodedSheet {
    SurfacePtr surface;
    std::string error;
};

// Reads the sheet's bytes (an embedded page file or a file on disk) and
// decodes them: WebP directly, anything else through gdk-pixbuf. Any thread.
DecodedSheet decode_sheet(desktop::SheetSource const& source);

// Starts decoding the sheet on a thread of its own, ahead of its first use:
// the next decode_sheet of the same source takes this result (waiting for
// it when it is not ready yet) instead of decoding again. One sheet at a
// time; a new one replaces the one before.
void decode_sheet_ahead(desktop::SheetSource source);

// Lets go of a sheet decoded ahead that no decode_sheet has taken.
void drop_sheet_decoded_ahead();

// Runs `work` on a short-lived thread of its own; the closure it answers
// then runs on the main thread, unless `alive` is gone or false by then.
// `what` names the work in a warning should it throw.
void run_off_main(std::function<std::function<void()>()> work, std::weak_ptr<bool> alive, char const* what);

}
