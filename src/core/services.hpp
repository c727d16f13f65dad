#pragma once

// The application's long-lived services, one member each, owned by the
// application handle. Every member is a subsystem's own type, named here
// only, so the handle needs none of their headers. The desktop program
// builds every one of them in one place at start-up (the AI runtime registry
// as soon as the handle exists, the rest in startup/setup.cpp), before the
// first command runs;
// they are not replaced afterwards, so reading them needs no lock. The
// headless command runner has no desktop: there the desktop's members stay
// empty, and each caller says what it does without them (the declarations
// below name the fallback). Tests fill in the members they need.
//
// A subsystem that adds a service adds a member here and builds it in the
// start-up step.

#include <memory>

namespace mirevan {

namespace ai_chat {
class AiRuntimeRegistry;
struct CliRunLimits;
}
namespace config {
class TrayRelabeler;
}
namespace control_listener {
class Listener;
}
namespace desktop {
class DesktopBackend;
class SurfaceWindowHooks;
class TrayMenuItems;
class UnreadNotificationsSource;
}
namespace screen_context_capture {
class ScreenCaptureBackend;
}
namespace surface_windows {
class SharedSurfaceWindowManager;
class SurfaceWindowBackend;
}

struct Services {
    Services() = default;
    Services(Services const&) = delete;
    Services& operator=(Services const&) = delete;

    // AI runtimes and their endpoints; every process that runs commands
    // makes it with its application handle, before the first command.
    std::shared_ptr<ai_chat::AiRuntimeRegistry> ai_runtimes;
    // Time limits of command-line agent runs; empty gives the defaults.
    std::shared_ptr<ai_chat::CliRunLimits const> cli_run_limits;

    // The display server's monitors, pointer and window list; without it
    // the desktop commands give their "unavailable" answers.
    std::shared_ptr<desktop::DesktopBackend> desktop;

    // The auxiliary windows: their state and lock, the windowing backend
    // that creates them, and the operations the pet window commands and the
    // tray call. Without them the window commands fail with their "not
    // available" texts and the hooks do nothing.
    std::shared_ptr<surface_windows::SharedSurfaceWindowManager> surface_manager;
    std::shared_ptr<surface_windows::SurfaceWindowBackend> surface_backend;
    std::shared_ptr<desktop::SurfaceWindowHooks> surface_hooks;

    // The tray's items and the language hook of the configuration; empty
    // when no tray could be made.
    std::shared_ptr<desktop::TrayMenuItems> tray_items;
    std::shared_ptr<config::TrayRelabeler> tray_relabeler;
    // The unread count shown in the tray; empty counts 0.
    std::shared_ptr<desktop::UnreadNotificationsSource> unread_notifications;

    // Screen images of other windows, taken on a display connection of
    // their own; without it the capture commands answer as without a
    // display (no permission).
    std::shared_ptr<screen_context_capture::ScreenCaptureBackend> screen_capture;

    // The global input listener's thread; it runs while this is held.
    std::shared_ptr<control_listener::Listener> control_listener;
};

}
