#pragma once

// What the auxiliary-window code needs from the desktop shell beyond the
// shell windows themselves: creating a surface window, the window requests
// that ShellWindow does not offer, the screen tutor's markers, the monitors
// and the pointer, the async runtime and a clock. Start-up builds the GTK one as the SurfaceWindowBackend
// service; tests set a fake.

#include "core/app_handle.hpp"
#include "core/geometry.hpp"
#include "core/result.hpp"
#include "surface_windows/specs.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirevan::surface_windows {

struct MarkerOverlayShow;

// The older name of the monitor type.
using SurfaceMonitor = Monitor;

class SurfaceWindowBackend {
public:
    virtual ~SurfaceWindowBackend() = default;

    // Main thread only.
    //
    // Builds the surface's window hidden, with its web view loading the
    // surface's page; the shell then finds it by its label.
    virtual Result<ShellWindow*> create_window(AppHandle& app, SurfaceWindowSpec const& spec) = 0;
    // False when this build does not hold the surface's page yet: start-up
    // then leaves the surface out without a warning (showing it still
    // fails with the reason).
    virtual bool provides_page(SurfaceWindowSpec const&) const { return true; }
    // Whether the window's page is still loading (a window built a moment
    // ago); such a window is shown once it has loaded, not empty before.
    virtual bool page_loading(ShellWindow&) { return false; }
    // Runs `then` once the window's page has finished loading (or failed to)
    // and rendered its first content, or after a few seconds without that;
    // at once when it is not loading.
    virtual void when_page_loaded(ShellWindow&, std::function<void()> then) { then(); }
    virtual Result<void> set_always_on_top(ShellWindow& window, bool on_top) = 0;
    virtual Result<void> set_skip_taskbar(ShellWindow& window, bool skip) = 0;
    virtual Result<void> set_decorations(ShellWindow& window, bool decorated) = 0;
    // Gives the window's page the keyboard focus.
    virtual Result<void> focus(ShellWindow& window) = 0;
    // Destroys the window (surfaces that close when hidden, and hidden
    // surfaces released).
    virtual Result<void> close(AppHandle& app, ShellWindow& window) = 0;
    // Runs the task on the main thread once the delay has passed; a backend
    // without timers never runs it.
    virtual void run_later(std::chrono::milliseconds, std::function<void()>) { }
    // How long a hidden surface keeps its window before it is released.
    virtual std::chrono::milliseconds release_delay() const { return std::chrono::minutes(1); }
    // Asks the window's page whether it may be released now (a page with
    // work under way that it would lose answers no; one that answers
    // nothing may go) and passes the answer to `then`, on the main thread.
    virtual void when_release_allowed(ShellWindow&, std::function<void(bool)> then) { then(true); }
    // Draws the screen tutor's markers in the shell's own click-through
    // window over the show's placement, replacing any shown; they go after
    // the payload's display time, or at a hide.
    virtual Result<void> show_markers(AppHandle&, MarkerOverlayShow const&) { return make_error("markers are not drawn here"); }
    virtual Result<void> hide_markers(AppHandle&) { return {}; }
    // The user is about to open an auxiliary window (a menu or a gesture
    // that ends in one has begun): what building its page waits for first
    // is started now. A backend with nothing to start does nothing.
    virtual void prepare_window(AppHandle&) { }
    // The pointer, physical pixels; none when it cannot be read.
    virtual std::optional<PhysicalPoint> cursor_position(AppHandle& app) = 0;
    // Every monitor, in the shell's order; none when they cannot be read.
    virtual std::optional<std::vector<Monitor>> monitors(AppHandle& app) = 0;

    // Any thread.
    //
    // Runs the task on the async runtime without waiting for it.
    virtual void spawn(AppHandle& app, std::function<void()> task) = 0;
    // A monotonic clock and a sleep, for the readiness wait.
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

inline constexpr std::string_view backend_unavailable_text = "surface windows are not available";

// The registered backend, or null.
inline std::shared_ptr<SurfaceWindowBackend> surface_backend(AppHandle& app)
{
    return app.services().get<surface_windows::SurfaceWindowBackend>();
}

}
