#pragma once

// The application handle that the command router hands to every command: the
// services, the windows, the event emitter and the application paths.
// The desktop shell implements it over GTK; the headless command runner and
// the tests implement it without windows.

#include "core/geometry.hpp"
#include "core/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan {

class AssetScope;

// One top-level window of the shell, addressed by its label. Every method
// must be called on the main thread.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;

    virtual std::string const& label() const = 0;
    virtual bool is_visible() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_position(double x, double y) = 0;
    virtual Result<void> set_size(double width, double height) = 0;
    // Moves and resizes in one request, so that the window does not jitter
    // between the two.
    virtual Result<void> set_frame(LogicalRect const& frame) = 0;
    virtual Result<LogicalRect> outer_frame() const = 0;
    virtual double scale_factor() const = 0;

    // Floating-panel behaviour (the X11 layer behind macos_window): always
    // above, on every desktop, out of the taskbar and window cycling, and
    // never taking the keyboard unless asked to.
    virtual Result<void> configure_pal_panel() = 0;
    virtual Result<void> configure_menu_panel() = 0;
    virtual Result<void> focus_for_keyboard() = 0;
    virtual Result<void> restore_nonactivating() = 0;
    virtual Result<void> order_front_without_activation() = 0;
    // The X11 window id, or 0 while the window is not realized.
    virtual unsigned long native_id() const = 0;

    // Where the window takes pointer input, in window points; none means the
    // whole window, an empty list means nowhere (clicks pass through to the
    // windows below).
    virtual Result<void> set_input_region(std::optional<std::vector<LogicalRect>> region) { return make_error("window shapes are not supported here"); }
    // Where the window is drawn at all, in window points; none means the whole
    // window. Applied only while no compositing manager runs, where a
    // transparent area would otherwise show as black.
    virtual Result<void> set_visible_region(std::optional<std::vector<LogicalRect>> region) { return make_error("window shapes are not supported here"); }
    virtual Result<void> set_focusable(bool focusable) { return make_error("focus changes are not supported here"); }
    // The native layers a window may draw beside its page are declared by
    // the subsystem that drives them (desktop/window_layers.hpp), and found
    // on the window by a cast.
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The per-user application data directory (config.yaml, avatars, ...).
    virtual std::filesystem::path const& data_dir() const = 0;

    // The long-lived services, owned here (core/services.hpp).
    Services& services() { return m_services; }
    virtual AssetScope& asset_scope() = 0;

    // Sends an event to every window. May be called from any thread: the
    // event is delivered on the main thread.
    virtual void emit(std::string_view event, Json const& payload) = 0;
    // Sends an event to the window with this label only; fails when there is
    // no such window. May be called from any thread.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, Json const& payload) = 0;

    // Runs the closure on the main thread: at once when called there,
    // otherwise posted to the event loop. Fails when the loop is gone.
    virtual Result<void> run_on_main(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;

    // The window with this label, or null. Main thread only.
    virtual ShellWindow* window(std::string_view label) = 0;

    // Opens a link or file with the desktop's default handler (never through
    // a shell).
    virtual Result<void> open_uri(std::string const& uri) = 0;

    // Asks the event loop to end; the process then exits with this code.
    virtual void request_exit(int code) = 0;

    // Whether a compositing manager runs (transparent windows show what is
    // behind them). Main thread only.
    virtual bool is_composited() const { return true; }

private:
    Services m_services;
};

}
