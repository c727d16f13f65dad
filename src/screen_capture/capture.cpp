/*
 * Turns a rectangle on the desktop into a saved JPEG of the window found for it, or of a monitor
 * when no window matches. capture_context_window checks the setting and the permission, lists the
 * windows and hands the chosen one to capture_candidate, else calls capture_desktop; both reject
 * blank images and end in encode_and_save. A blank window image is retried from the monitor
 * through capture_window_from_monitor. diagnose_screen_context_capture and permission_status run
 * through similar steps without saving and put failures into their answer instead of returning an
 * error.
 */
#include "screen_capture/capture.hpp"

#include "config/config_file.hpp"
#include "core/text.hpp"
#include "core/app_info.hpp"
#include "core/asset_scope.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirevan::screen_context_capture {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view disabled_text = "screen capture is disabled in Mirevan settings";
constexpr std::string_view permission_text = "screen recording permission is required for window screenshots";
constexpr std::string_view no_target_text = "no target window matched Mirevan position";
constexpr std::string_view preflight_false_text = "screen recording permission preflight is false for this app build";
// Upper limits for the test capture in permission_status; a monitor smaller than this is probed
// over its full width or height.
constexpr std::uint32_t probe_width = 160;
constexpr std::uint32_t probe_height = 120;

fs::path screenshots_folder(fs::path const& data_dir) { return screenshots_dir(ai_state_dir(data_dir)); }

char const* yes_no(bool value) { return value ? "true" : "false"; }

// A session, or none with the reason.
struct OpenedSession {
    std::unique_ptr<CaptureSession> session;
    std::string failure;

    // False without a session too, so the permission can be asked about before the pointer is
    // tested.
    bool preflight() const { return session && session->preflight(); }
};

OpenedSession open_session(CaptureServices const& services)
{
    if (!services.backend)
        return { nullptr, "screen capture is not available in this process" };
    auto opened = services.backend->open_session();
    if (!opened)
        return { nullptr, opened.error() };
    return { std::move(opened).value(), {} };
}

// A name or title as the results show it: absent when blank, else untrimmed.
std::optional<std::string> shown_text(std::optional<std::string> const& value)
{
    if (!value || text::trim(*value).empty())
        return std::nullopt;
    return value;
}

// Rounds, then clamps before the cast, since casting a double outside the target's range is
// undefined. With minimum 1, 0.3 becomes 1 and 279.6 becomes 280. The minimum must not be
// negative.
std::uint32_t rounded_u32(double value, double minimum)
{
    double rounded = std::max(std::round(value), minimum);
    return static_cast<std::uint32_t>(std::min(rounded, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

ScreenContextRect monitor_rect(MonitorGeometry const& monitor)
{
    return { static_cast<double>(monitor.x), static_cast<double>(monitor.y), static_cast<double>(monitor.width),
        static_cast<double>(monitor.height) };
}

// Fills in the fields that depend on the file. Width and height are those of the encoded JPEG,
// which a reader of the file will see, not those of the captured image.
Result<CapturedWindowScreenshot> encode_and_save(AppHandle& app, RgbaImage const& image, CapturedWindowScreenshot result)
{
    MIREVAN_TRY_ASSIGN(auto encoded, encode_for_ai(image));
    MIREVAN_TRY_ASSIGN(result.path, save_screenshot(app.data_dir(), encoded.bytes));
    result.width = encoded.width;
    result.height = encoded.height;
    return result;
}

Result<CapturedWindowScreenshot> capture_candidate(AppHandle& app, CaptureSession& session, CaptureCandidate const& candidate)
{
    auto const& window = candidate.rect;
    ScreenContextRect window_rect { window.x, window.y, window.width, window.height };
    // The window's own image comes first because it can show the window even where others cover
    // it; the screen is only the second choice.
    auto captured = session.capture_window(window.id);
    if (!captured)
        return make_error("window screenshot failed: " + captured.error());
    auto image = std::move(captured).value();
    auto first = image_diagnostic(image);
    // The rectangle always describes the image's pixels: markers placed on
    // it land where the agent saw them.
    auto screen_rect = window_rect;
    // Asked before anything else is captured, as the answer belongs to the session's latest window
    // image.
    if (auto area = session.last_window_capture_area()) {
        screen_rect = { static_cast<double>(area->x), static_cast<double>(area->y), static_cast<double>(area->width),
            static_cast<double>(area->height) };
    }
    if (first.blank) {
        // The window drew nothing we can read (some windows render off
        // screen): take what the screen shows in its place.
        MIREVAN_TRY_ASSIGN(auto region, capture_window_from_monitor(session, window.id, window_rect));
        image = std::move(region.image);
        screen_rect = region.rect;
    }
    // An image that was not blank keeps its first diagnosis, so `second` is blank only when both
    // the window and the monitor gave nothing.
    auto second = first.blank ? image_diagnostic(image) : first;
    if (second.blank) {
        return make_error("captured screenshot is blank after window and monitor capture; preflight=" + std::string(yes_no(session.preflight()))
            + ", window=" + std::to_string(first.width) + "x" + std::to_string(first.height) + " blank=" + yes_no(first.blank)
            + ", monitor=" + std::to_string(second.width) + "x" + std::to_string(second.height) + " blank=" + yes_no(second.blank));
    }
    CapturedWindowScreenshot result;
    // `window` keeps the full frame, while `screen_rect` covers only what the image shows. For a
    // window at x -100 with width 400 on a monitor starting at 0, the fallback gives a screen_rect
    // of x 0 and width 300.
    result.window = window;
    result.screen_rect = screen_rect;
    result.app_name = shown_text(candidate.window.app_name);
    result.title = shown_text(candidate.window.title);
    return encode_and_save(app, image, std::move(result));
}

Result<CapturedWindowScreenshot> capture_desktop(AppHandle& app, CaptureSession& session, ScreenContextRect const& rect)
{
    auto listed = session.monitors();
    if (!listed)
        return make_error("monitor probe failed: " + listed.error());
    auto const& monitors = *listed;
    if (monitors.empty())
        return make_error("no monitor available for desktop capture");
    double cx = rect.x + 0.5 * rect.width;
    double cy = rect.y + 0.5 * rect.height;
    MonitorGeometry const* chosen = nullptr;
    for (auto const& monitor : monitors) {
        auto area = monitor_rect(monitor);
        // The right and bottom edges are excluded, so a point on the seam between two monitors
        // belongs to one of them: with monitors at 0 to 1920 and 1920 to 3840, a centre at 1920
        // falls on the second.
        if (area.x <= cx && cx < area.x + area.width && area.y <= cy && cy < area.y + area.height) {
            chosen = &monitor;
            break;
        }
    }
    // The centre can lie in a gap between monitors or off the desktop. The primary monitor then
    // stands in, or the first listed one, which exists because an empty list was refused above.
    if (!chosen) {
        auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto const& monitor) { return monitor.primary; });
        chosen = primary != monitors.end() ? &*primary : &monitors.front();
    }
    auto captured = session.capture_monitor(*chosen);
    if (!captured)
        return make_error("desktop screenshot failed: " + captured.error());
    auto diagnostic = image_diagnostic(*captured);
    // There is no other source to try after the monitor itself, so a blank image ends the capture.
    if (diagnostic.blank) {
        return make_error("desktop screenshot is blank; preflight=" + std::string(yes_no(session.preflight())) + ", monitor="
            + std::to_string(diagnostic.width) + "x" + std::to_string(diagnostic.height));
    }
    auto area = monitor_rect(*chosen);
    CapturedWindowScreenshot result;
    // Id 0 marks that no window was matched; the monitor's rectangle fills both rectangles and the
    // title stays absent.
    result.window = { 0, area.x, area.y, area.width, area.height };
    result.screen_rect = area;
    result.app_name = std::string("Desktop");
    return encode_and_save(app, *captured, std::move(result));
}

Json json_or_null(std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); }

}

// An absent name or title is written as null, not left out, so the set of keys is the same for
// every capture.
Json to_json(CapturedWindowScreenshot const& screenshot)
{
    Json json = Json::object();
    json["window"] = desktop::to_json(screenshot.window);
    json["screenRect"] = to_json(screenshot.screen_rect);
    json["appName"] = json_or_null(screenshot.app_name);
    json["title"] = json_or_null(screenshot.title);
    json["path"] = screenshot.path;
    json["mimeType"] = "image/jpeg";
    json["width"] = screenshot.width;
    json["height"] = screenshot.height;
    return json;
}

Result<CapturedWindowScreenshot> capture_context_window(AppHandle& app, CaptureServices const& services, double x, double y,
    double width, double height)
{
    // Checked before a session is opened, so with the setting off the display server is not
    // contacted at all.
    MIREVAN_TRY_ASSIGN(auto config, config::load_config(app));
    if (!config.privacy.allow_screen_capture)
        return make_error(std::string(disabled_text));
    auto rect = clamp_context_rect(x, y, width, height);

    auto opened = open_session(services);
    // Access is requested only when the preflight says no. A session that could not be opened also
    // ends here as missing permission; diagnose_screen_context_capture reports the actual reason.
    if (!opened.preflight() && !(opened.session && opened.session->request_access()))
        return make_error(std::string(permission_text));
    auto& session = *opened.session;

    auto listing = session.list_windows();
    if (!listing)
        return make_error("window enumeration failed: " + listing.error());
    // The window list is moved out here, so `listing->windows` must not be read afterwards.
    auto candidates = candidate_windows(std::move(listing->windows), listing->on_screen, services.own_pid);
    if (auto const* chosen = select_window(candidates, rect))
        return capture_candidate(app, session, *chosen);
    return capture_desktop(app, session, rect);
}

// Cuts the window's rectangle to its monitor and captures that part. Example: a window at x 1800
// with width 400, on a monitor at x 1920 with width 1920, gives left 1920 and right 2200, so the
// capture starts at 0 within the monitor and is 280 wide.
Result<MonitorRegionCapture> capture_window_from_monitor(CaptureSession& session, std::uint32_t window, ScreenContextRect const& rect)
{
    auto found = session.window_monitor(window);
    if (!found)
        return make_error("current monitor lookup failed: " + found.error());
    auto const& monitor = *found;
    auto area = monitor_rect(monitor);
    double left = std::max(rect.x, area.x);
    double top = std::max(rect.y, area.y);
    double right = std::min(rect.x + rect.width, area.x + area.width);
    double bottom = std::min(rect.y + rect.height, area.y + area.height);
    // Equal edges count as outside too: a window that only touches the monitor has no area on it.
    if (right <= left || bottom <= top)
        return make_error("window is outside the current monitor");
    // The origin is made relative to the monitor, as capture_region expects. Sizes are at least 1,
    // so a sliver narrower than half a point does not round to an empty request.
    auto captured = session.capture_region(monitor, rounded_u32(left - area.x, 0), rounded_u32(top - area.y, 0),
        rounded_u32(right - left, 1), rounded_u32(bottom - top, 1));
    if (!captured)
        return make_error("monitor screenshot fallback failed: " + captured.error());
    // The rectangle stays in desktop coordinates and is not rounded, unlike the numbers given to
    // the capture.
    return MonitorRegionCapture { std::move(captured).value(), { left, top, right - left, bottom - top } };
}

// For time 5000, attempt 0 gives "window-context-5000.jpg" and attempt 2 gives
// "window-context-5000-2.jpg".
std::string screenshot_file_name(std::int64_t unix_ms, unsigned attempt)
{
    auto name = "window-context-" + std::to_string(unix_ms);
    if (attempt > 0)
        name += "-" + std::to_string(attempt);
    return name + ".jpg";
}

Result<void> allow_screenshot_assets(AppHandle& app)
{
    auto folder = screenshots_folder(app.data_dir());
    // Made before it is allowed, so the asset scope is given a folder that exists, even before the
    // first capture.
    MIREVAN_TRY(ensure_private_directory(folder));
    return app.asset_scope().allow_directory(folder);
}

Result<std::string> save_screenshot(fs::path const& data_dir, std::string_view bytes, std::chrono::system_clock::time_point now)
{
    auto folder = screenshots_folder(data_dir);
    MIREVAN_TRY(ensure_private_directory(folder));
    auto since_epoch = now.time_since_epoch();
    // Keeps a negative number, with its minus sign, out of the file name.
    if (since_epoch.count() < 0)
        return make_error("system time is before the Unix epoch");
    auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();

    // Left to the system's cache: a capture lost in a crash costs nothing,
    // while waiting for the disk would delay every question.
    MIREVAN_TRY_ASSIGN(auto path, write_new_file(folder, [&](int attempt) { return screenshot_file_name(unix_ms, static_cast<unsigned>(attempt)); },
                                    bytes, FileMode::Private, 1000, Durability::Cached));
    // The path ends up in JSON, whose strings must be valid UTF-8, while a Linux path may hold
    // arbitrary bytes.
    return text::replace_invalid_utf8(path.string());
}

// Reports on the capture without changing anything: unlike capture_context_window it neither reads
// the privacy setting nor requests access.
Json diagnose_screen_context_capture(AppHandle& app, CaptureServices const& services, double x, double y, double width, double height)
{
    auto rect = clamp_context_rect(x, y, width, height);
    auto opened = open_session(services);
    bool preflight = opened.preflight();

    Json answer = Json::object();
    // All keys get a value up front, so each early return below gives the same set of them.
    // `ready` turns true only when an image that is not blank was taken.
    answer["ready"] = false;
    answer["screenCapturePreflight"] = preflight;
    answer["bundleIdentifier"] = std::string(bundle_identifier);
    answer["executablePath"] = json_or_null(executable_path());
    answer["appDataDir"] = text::replace_invalid_utf8(app.data_dir().string());
    answer["currentPid"] = services.own_pid;
    answer["targetRect"] = to_json(rect);
    // Null means the windows were not listed, which a count of 0 could not tell apart from an
    // empty desktop.
    answer["windowCount"] = nullptr;
    answer["candidateCount"] = 0;
    answer["matchedWindow"] = nullptr;
    answer["matchedAppName"] = nullptr;
    answer["matchedTitle"] = nullptr;
    answer["windowCapture"] = nullptr;
    answer["monitorCapture"] = nullptr;
    answer["error"] = nullptr;

    if (!opened.session) {
        answer["error"] = "window enumeration failed: " + opened.failure;
        return answer;
    }
    auto& session = *opened.session;
    auto listing = session.list_windows();
    if (!listing) {
        answer["error"] = "window enumeration failed: " + listing.error();
        return answer;
    }
    // Counted before the list is moved away on the next line.
    answer["windowCount"] = listing->windows.size();
    auto candidates = candidate_windows(std::move(listing->windows), listing->on_screen, services.own_pid);
    answer["candidateCount"] = candidates.size();
    auto const* chosen = select_window(candidates, rect);
    if (!chosen) {
        answer["error"] = no_target_text;
        return answer;
    }
    answer["matchedWindow"] = desktop::to_json(chosen->rect);
    answer["matchedAppName"] = json_or_null(shown_text(chosen->window.app_name));
    answer["matchedTitle"] = json_or_null(shown_text(chosen->window.title));
    // Tested only now, so that the answer names the matched window even when the permission is
    // missing.
    if (!preflight) {
        answer["error"] = preflight_false_text;
        return answer;
    }
    auto captured = session.capture_window(chosen->rect.id);
    if (!captured) {
        answer["error"] = "window screenshot failed: " + captured.error();
        return answer;
    }
    auto first = image_diagnostic(*captured);
    answer["windowCapture"] = to_json(first);
    if (!first.blank) {
        answer["ready"] = true;
        return answer;
    }
    auto const& window = chosen->rect;
    auto region = capture_window_from_monitor(session, window.id, { window.x, window.y, window.width, window.height });
    if (!region) {
        answer["error"] = "monitor screenshot fallback failed: " + region.error();
        return answer;
    }
    auto second = image_diagnostic(region->image);
    answer["monitorCapture"] = to_json(second);
    // When both images are blank, `error` stays null and the two diagnostics show the cause.
    answer["ready"] = !second.blank;
    return answer;
}

Json to_json(ScreenCapturePermissionStatus const& status)
{
    Json json = Json::object();
    json["supported"] = true;
    // Follows the preflight alone. The probe is reported separately, so `granted` can be true
    // while `captureProbe` is false.
    json["granted"] = status.preflight;
    json["preflight"] = status.preflight;
    json["captureProbe"] = status.capture_probe;
    json["bundleScoped"] = status.bundle_scoped;
    json["error"] = json_or_null(status.error);
    return json;
}

ScreenCapturePermissionStatus permission_status(CaptureServices const& services)
{
    ScreenCapturePermissionStatus status;
    auto opened = open_session(services);
    status.preflight = opened.preflight();
    auto path = executable_path();
    status.bundle_scoped = path && path->find(".app/Contents/MacOS/") != std::string::npos;
    if (!opened.session) {
        // Without a display nothing can be granted; say why.
        status.error = opened.failure;
        return status;
    }
    // A missing permission is not an error here: the false preflight says it, and no test capture
    // is tried.
    if (!status.preflight)
        return status;

    auto listed = opened.session->monitors();
    if (!listed) {
        status.error = "monitor probe failed: " + listed.error();
        return status;
    }
    if (listed->empty()) {
        status.error = "monitor probe found no displays";
        return status;
    }
    auto primary = std::find_if(listed->begin(), listed->end(), [](auto const& monitor) { return monitor.primary; });
    auto const& monitor = primary != listed->end() ? *primary : listed->front();
    // Each side is at least 1 and at most the probe size, then centred. A 1920 by 1080 monitor
    // gives 160 by 120 at x 880, y 480; one only 100 wide gives width 100 at x 0. Comparing before
    // subtracting keeps the unsigned difference from wrapping around.
    std::uint32_t w = std::min(std::max<std::uint32_t>(monitor.width, 1), probe_width);
    std::uint32_t h = std::min(std::max<std::uint32_t>(monitor.height, 1), probe_height);
    std::uint32_t x = monitor.width > w ? (monitor.width - w) / 2 : 0;
    std::uint32_t y = monitor.height > h ? (monitor.height - h) / 2 : 0;
    auto captured = opened.session->capture_region(monitor, x, y, w, h);
    if (!captured) {
        status.error = "screen capture probe failed: " + captured.error();
        return status;
    }
    // A blank image leaves the probe false without an error, since the capture call itself worked.
    status.capture_probe = !image_diagnostic(*captured).blank;
    return status;
}

// Reads the link that Linux keeps to the running program. The error_code form gives none instead
// of throwing where the link cannot be read. If the file was deleted while running, Linux appends
// " (deleted)" to the path.
std::optional<std::string> executable_path()
{
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    return text::replace_invalid_utf8(path.string());
}

}
