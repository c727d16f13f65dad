#pragma once

#include "core/result.hpp"

namespace mirevan::shell {
class Application;
enum class WindowEventKind;
class WebWindow;
}

namespace mirevan {

// The one-time setup step, run on the main thread once the event loop is
// ready and the pet window exists.
Result<void> setup_application(shell::Application& app);

// Runs one command without opening any window:
//   mirevan --invoke NAME 'JSON'
// prints the JSON result on standard output and returns 0, or prints the
// error text on standard error and returns 1. Each emitted event is printed
// on standard error as `event NAME JSON`.
int run_headless_invoke(int argc, char** argv);

}
