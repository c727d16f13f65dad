#pragma once

// The context capture behind the capture commands: the window under the pet
// (or the monitor under it when there is none) becomes a JPEG file in the
// screenshots folder. The display server is reached through a
// `CaptureSession`, which the X11 layer provides and the tests fake.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "screen_capture/image.hpp"
#include "screen_capture/selection.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirevan::screen_context_capture {

// A monitor in logical points.
struct MonitorGeometry {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool primary { false };
};

struct WindowListing {
    // Every client window the display server lists.
    std::vector<CaptureWindow> windows;
    // The visible windows in stacking order, front-most first; none when the
    // desktop keeps no such list.
    std::optional<std::vector<desktop::WindowRecord>> on_screen;
};

// One conversation with the display server, used by one thread at a time.
// Error texts are the display server's or the layer's own; the capture adds
// the step in front.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;

    // Whether screen images may be taken now.
    virtual bool preflight() = 0;
    // Asks for the right to take screen images; the answer says whether it
    // was given.
    virtual bool request_access() = 0;
    virtual Result<WindowListing> list_windows() = 0;
    // The window's own image, even where other windows cover it when the
    // desktop allows; otherwise what the screen shows of it.
    virtual Result<RgbaImage> capture_window(std::uint32_t window) = 0;
    // The screen area that the last `capture_window` image shows, in
    // logical points, when that is less than the window's whole frame (read
    // from the screen, a window partly off screen shows only its visible
    // part); none when the image shows the whole frame.
    virtual std::optional<WindowGeometry> last_window_capture_area() { return std::nullopt; }
    // The monitor that the window is on.
    virtual Result<MonitorGeometry> window_monitor(std::uint32_t window) = 0;
    virtual Result<std::vector<MonitorGeometry>> monitors() = 0;
    virtual Result<RgbaImage> capture_monitor(MonitorGeometry const& monitor) = 0;
    // A part of a monitor; the origin is relative to the monitor's top-left
    // corner, in logical points.
    virtual Result<RgbaImage> capture_region(MonitorGeometry const& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t width,
        std::uint32_t height)
        = 0;
};

// Opens sessions; registered at start-up by the X11 layer.
class ScreenCaptureBackend {
public:
    virtual ~ScreenCaptureBackend() = default;
    // A session, or why there is none (no display to capture).
    virtual Result<std::unique_ptr<CaptureSession>> open_session() = 0;
};

// What the capture needs besides the application: the backend (null when
// there is none) and this process's id.
struct CaptureServices {
    ScreenCaptureBackend* backend { nullptr };
    std::uint32_t own_pid { 0 };
};

struct CapturedWindowScreenshot {
    desktop::PlatformWindow window;
    ScreenContextRect screen_rect;
    std::optional<std::string> app_name;
    std::optional<std::string> title;
    std::string path;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

Json to_json(CapturedWindowScreenshot const& screenshot);

// Takes the window under the pet's rectangle (or the monitor under its
// centre when no window is there), checks that it is not blank, encodes it
// and saves it.
Result<CapturedWindowScreenshot> capture_context_window(AppHandle& app, CaptureServices const& services, double x, double y,
    double width, double height);

struct MonitorRegionCapture {
    RgbaImage image;
    ScreenContextRect rect;
};

// What the screen shows of the window: the part of it on its monitor.
Result<MonitorRegionCapture> capture_window_from_monitor(CaptureSession& session, std::uint32_t window, ScreenContextRect const& rect);

// The name of the n-th try to save a capture taken at this time: attempts
// after the first add a counter, so that captures in the same millisecond
// keep their own files.
std::string screenshot_file_name(std::int64_t unix_ms, unsigned attempt);

// Writes the JPEG to <data>/ai-chat/screenshots/ as a new file readable by
// the owner only (in a folder only the owner can enter); an existing file is
// never replaced. Returns the full path.
Result<std::string> save_screenshot(std::filesystem::path const& data_dir, std::string_view bytes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Creates the screenshots folder (owner only) and lets the pages load the
// captures in it through the asset scope.
Result<void> allow_screenshot_assets(AppHandle& app);

// Every step of the capture except saving, reported field by field; never
// fails.
Json diagnose_screen_context_capture(AppHandle& app, CaptureServices const& services, double x, double y, double width, double height);

struct ScreenCapturePermissionStatus {
    bool preflight { false };
    bool capture_probe { false };
    bool bundle_scoped { false };
    std::optional<std::string> error;
};

Json to_json(ScreenCapturePermissionStatus const& status);

// Whether screen images may be taken, with a small test capture from the
// middle of the primary monitor. Never fails.
ScreenCapturePermissionStatus permission_status(CaptureServices const& services);

// The running program's path, when it can be read.
std::optional<std::string> executable_path();

}
