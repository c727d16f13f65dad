#pragma once

// The global input listener. A thread with its own X connection reads the
// XInput2 raw key and button events of the whole desktop: it only listens,
// never grabs, so every key and click still reaches its window.
//   - Control double tap: "pal-control-double" to every window;
//   - the Alt keys stand for the Command key: their held state goes out as
//     "pal-option-state", a double tap as "pal-play-toggle";
//   - left and right presses, left releases and left drags go to the pet
//     window as "pal-global-pointer", with at most one drag event waiting
//     for the main thread at a time.
// At start it reports "pal-control-listener-status" once, and writes its
// status lines on standard error.

#include "core/app_handle.hpp"
#include "core/result.hpp"

#include <memory>
#include <string>

namespace mirevan::control_listener {

class Listener {
public:
    virtual ~Listener() = default;
    // Ends the thread and closes its connection; waits for the thread.
    virtual void stop() = 0;
    // Whether raw events are selected on a live connection.
    virtual bool listening() const = 0;
};

struct Options {
    // The display to open; empty for $DISPLAY.
    std::string display_name;
    // Seconds between attempts while no connection or no XInput2 can be had.
    int retry_seconds { 4 };
};

// Starts a listener that the caller owns. The application handle must
// outlive it. Fails with "failed to spawn thread" when its thread cannot be
// started; a missing display or XInput2 is no failure (it retries).
Result<std::unique_ptr<Listener>> start(AppHandle& app, Options const& options = {});


}
