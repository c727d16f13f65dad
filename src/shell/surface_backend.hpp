#pragma once

// The auxiliary windows on GTK: the backend the surface manager uses to
// create its windows and to read the monitors and the pointer, and the
// window-event hook.

#include "shell/application.hpp"
#include "shell/marker_overlay.hpp"
#include "surface_windows/backend.hpp"

#include <memory>

namespace mirevan::shell {

class GtkSurfaceBackend final : public surface_windows::SurfaceWindowBackend {
public:
    Result<ShellWindow*> create_window(AppHandle& app, surface_windows::SurfaceWindowSpec const& spec) override;
    bool provides_page(surface_windows::SurfaceWindowSpec const& spec) const override;
    bool page_loading(ShellWindow& window) override;
    void when_page_loaded(ShellWindow& window, std::function<void()> then) override;
    Result<void> set_always_on_top(ShellWindow& window, bool on_top) override;
    Result<void> set_skip_taskbar(ShellWindow& window, bool skip) override;
    Result<void> set_decorations(ShellWindow& window, bool decorated) override;
    Result<void> focus(ShellWindow& window) override;
    Result<void> close(AppHandle& app, ShellWindow& window) override;
    void run_later(std::chrono::milliseconds delay, std::function<void()> task) override;
    std::chrono::milliseconds release_delay() const override;
    void when_release_allowed(ShellWindow& window, std::function<void(bool)> then) override;
    std::optional<PhysicalPoint> cursor_position(AppHandle& app) override;
    std::optional<std::vector<Monitor>> monitors(AppHandle& app) override;
    void spawn(AppHandle& app, std::function<void()> task) override;
    std::chrono::steady_clock::time_point now() override;
    void sleep_for(std::chrono::milliseconds duration) override;
    Result<void> show_markers(AppHandle& app, surface_windows::MarkerOverlayShow const& show) override;
    Result<void> hide_markers(AppHandle& app) override;
    void prepare_window(AppHandle& app) override;

    // The marker overlay, once markers have been shown. Main thread.
    MarkerOverlay const* markers() const { return m_markers.get(); }

private:
    std::unique_ptr<MarkerOverlay> m_markers;
};

// The window-event hook: every event of every window goes to the surface
// manager, which acts only on the auxiliary windows.
void handle_surface_window_event(Application& app, WebWindow& window, WindowEventKind kind);

}
