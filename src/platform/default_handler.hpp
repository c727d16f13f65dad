#pragma once

// Opening a link or a file with the desktop's default handler, for the
// program and the headless command runner alike.

#include "core/result.hpp"

#include <string>

namespace mirevan::platform {

// Hands the URI to the handler GIO finds for it (never through a shell);
// the error is GIO's message, or "no handler".
Result<void> open_with_default_handler(std::string const& uri);

}
