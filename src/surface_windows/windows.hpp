#pragma once

// The operations on the surfaces' windows: finding or creating them, placing,
// showing and hiding them, keeping anchored surfaces next to their anchor,
// turning a close request into a hide, and delivering events once a surface's
// page is ready. Window requests go out only on the main thread and never
// while the manager's lock is held.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/specs.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace mirevan::surface_windows {

struct SurfaceWindowHandle {
    ShellWindow* window { nullptr };
    // This call built the window.
    bool created { false };
};

// Finds the surface's window by label or builds it hidden from its table entry, and
// records it as ensured. Main thread.
Result<SurfaceWindowHandle> ensure_surface_window(AppHandle& app, SurfaceWindowSpec const& spec);

// Builds the labelled surface's window hidden if it does not exist yet; does
// nothing for a label that is no surface. Main thread.
void prepare_surface_window_now(AppHandle& app, std::string_view label);

// Always-on-top, taskbar, decorations, position, size: in that order, each
// only after the one before succeeded.
Result<void> apply_surface_placement(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const& placement);

// Shows a surface whose placement the caller has just applied: a pending
// anchored position goes out first, then the window is shown and the owner
// told. Main thread.
Result<void> show_prepared_surface(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const& placement);

// What a show does once the window is on screen (the keyboard focus, say).
using AfterSurfaceShown = std::function<Result<void>(ShellWindow&)>;

// Shows a surface whose placement the caller has just applied, as
// show_prepared_surface does, then runs `after_shown`. A window whose page
// is still loading (built a moment ago) is shown once the page has loaded,
// so that it never appears empty; the call then returns at once, and a hide
// or another show in the meantime drops this one. Main thread.
Result<void> show_surface_when_loaded(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const& placement,
    AfterSurfaceShown after_shown = {});

// Hides the surface (tells the owner first); a missing window only resets
// the surface's state. Main thread.
Result<void> hide_surface_window(AppHandle& app, SurfaceWindowSpec const& spec);

enum class MoveWindows {
    No,
    Yes,
};

// Moves the surfaces in `specs` that are anchored to `anchor_label` next to
// the anchor's new rectangle. A hidden surface keeps its target until it is
// shown; a visible one moves at once, but not twice to the same place.
// With MoveWindows::No the targets are only recorded.
Result<void> sync_anchored_surfaces(AppHandle& app, std::span<SurfaceWindowSpec const> specs, std::string_view anchor_label,
    LogicalRect const& anchor, MoveWindows move = MoveWindows::Yes);

// The owner window and visibility event stored for the label, or none
// (also when the lock is broken).
std::optional<SurfaceOwnerRecord> managed_surface_visibility_event(AppHandle& app, std::string_view label);

enum class SurfaceWindowEvent {
    CloseRequested,
    Destroyed,
    Other,
};

// Called for every window event of every window, on the main thread. Only
// windows that are surfaces are affected; nothing is reported.
void handle_window_event(AppHandle& app, ShellWindow& window, SurfaceWindowEvent event);

inline constexpr std::chrono::milliseconds ready_check_interval { 20 };
inline constexpr std::chrono::milliseconds ready_wait_limit { 1500 };
// The longest wait for a page built on first use to load.
inline constexpr std::chrono::milliseconds page_load_wait_limit { 10000 };
inline constexpr std::string_view surface_not_ready_text = "surface_not_ready";

// Sends the event to the surface once its page has reported ready, building
// the window first if it does not exist yet: checks every 20 ms and gives up
// with "surface_not_ready" 1.5 s after the page has loaded. The event
// goes out once or not at all. Blocks the calling thread while it waits, so
// it runs on the async runtime, never on the main thread.
Result<void> emit_surface_event(AppHandle& app, std::string_view label, std::string_view event, Json const& payload);

}
