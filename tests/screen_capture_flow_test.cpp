// The capture commands' steps against a fake display: the privacy switch,
// the permission, the window path with its monitor fallback, the desktop
// path, the saved file, the diagnosis and the permission probe.

#include "desktop_fake_app.hpp"
#include "screen_capture/capture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace mirevan;
using namespace mirevan::screen_context_capture;
namespace fs = std::filesystem;

namespace {

// Given to the services as the pid of the current process; the diagnosis reports it back as
// currentPid.
constexpr std::uint32_t own_pid = 777;

// An opaque image of a single colour. The capture code takes such an image as blank, whether it is
// white, black or grey.
RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbaImage image { width, height, {} };
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        image.pixels.insert(image.pixels.end(), { r, g, b, 255 });
    return image;
}

// An image with something on it.
RgbaImage content(std::uint32_t width, std::uint32_t height)
{
    // Each channel steps by its own odd factor and wraps at 256, so neighbouring pixels differ and
    // the image is not blank. Pixel 1 is 7, 13, 3 and pixel 37 is 3, 225, 111.
    RgbaImage image { width, height, {} };
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        image.pixels.insert(image.pixels.end(), { std::uint8_t(i * 7), std::uint8_t(i * 13), std::uint8_t(i * 3), 255 });
    return image;
}

// The state behind every FakeSession. By default the permission is granted, there is one primary
// monitor of 1280x800 and there are no windows, so a capture takes the desktop path. Tests change
// single fields to make one step differ or fail.
struct FakeDisplay {
    bool granted { true };
    bool grant_on_request { false };
    Result<WindowListing> listing { WindowListing {} };
    // A listed window without an entry here fails to be captured, with "no such window".
    std::map<std::uint32_t, Result<RgbaImage>> window_images;
    // What a window's image shows when it is not the whole window.
    std::map<std::uint32_t, WindowGeometry> window_areas;
    Result<MonitorGeometry> window_monitor { MonitorGeometry { 0, 0, 1280, 800, true } };
    Result<std::vector<MonitorGeometry>> monitors { std::vector<MonitorGeometry> { { 0, 0, 1280, 800, true } } };
    Result<RgbaImage> monitor_image { content(1280, 800) };
    Result<RgbaImage> region_image { content(100, 100) };
    // A log of permission requests and captures in the order they were made. Preflight, window
    // listing and monitor lookups are not logged, so an empty log means nothing was requested and
    // nothing captured.
    std::vector<std::string> calls;
};

// Works on the backend's FakeDisplay by reference. Changes a test makes between captures are
// therefore seen by the next one, and the log outlives the session that wrote it.
class FakeSession final : public CaptureSession {
public:
    explicit FakeSession(FakeDisplay& display)
        : m_display(display)
    {
    }
    bool preflight() override { return m_display.granted; }
    // Gives the configured answer without touching granted, so preflight stays false even after a
    // request that succeeds.
    bool request_access() override
    {
        m_display.calls.push_back("request");
        return m_display.grant_on_request;
    }
    Result<WindowListing> list_windows() override { return m_display.listing; }
    Result<RgbaImage> capture_window(std::uint32_t window) override
    {
        m_display.calls.push_back("window " + std::to_string(window));
        // Cleared before the lookup, so a failed capture, or one of a whole window, cannot leave
        // the area of an earlier window behind.
        m_last_area.reset();
        auto it = m_display.window_images.find(window);
        if (it == m_display.window_images.end())
            return make_error("no such window");
        if (auto area = m_display.window_areas.find(window); area != m_display.window_areas.end())
            m_last_area = area->second;
        return it->second;
    }
    // Empty when the image shows the whole window. It describes the latest capture_window call, so
    // it has to be read after that call and before the next.
    std::optional<WindowGeometry> last_window_capture_area() override { return m_last_area; }
    Result<MonitorGeometry> window_monitor(std::uint32_t) override { return m_display.window_monitor; }
    Result<std::vector<MonitorGeometry>> monitors() override { return m_display.monitors; }
    // Logs the monitor by its origin, which is enough to tell the monitors in these tests apart.
    Result<RgbaImage> capture_monitor(MonitorGeometry const& monitor) override
    {
        m_display.calls.push_back("monitor " + std::to_string(monitor.x) + "," + std::to_string(monitor.y));
        return m_display.monitor_image;
    }
    // Logs the monitor's x, then the region's offset within that monitor, then its size: "region 0
    // 1000,0 280x280". The image returned is the configured one, whatever size was asked for.
    Result<RgbaImage> capture_region(MonitorGeometry const& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override
    {
        m_display.calls.push_back("region " + std::to_string(monitor.x) + " " + std::to_string(x) + "," + std::to_string(y) + " "
            + std::to_string(w) + "x" + std::to_string(h));
        return m_display.region_image;
    }

private:
    FakeDisplay& m_display;
    std::optional<WindowGeometry> m_last_area;
};

// Hands out a new session for each open, all on the same display, and counts the attempts.
class FakeBackend final : public ScreenCaptureBackend {
public:
    Result<std::unique_ptr<CaptureSession>> open_session() override
    {
        // Counted before the failure check, so opened also includes attempts that fail.
        ++opened;
        if (failure)
            return make_error(*failure);
        return std::unique_ptr<CaptureSession>(std::make_unique<FakeSession>(display));
    }
    FakeDisplay display;
    // When set, every attempt to open a session fails with this text.
    std::optional<std::string> failure;
    int opened { 0 };
};

// A window of the application "XTerm"; tests vary only what they care about, its id, place and
// title.
CaptureWindow app_window(std::uint32_t id, WindowGeometry geometry, std::optional<std::string> title = "Terminal")
{
    return { id, 500, "XTerm", std::move(title), false, geometry };
}

// GoogleTest builds a new fixture for each test, so the app and the display start from their
// defaults each time.
class CaptureFlow : public ::testing::Test {
protected:
    // The services hold a plain pointer to the fixture's backend, so later changes to it also
    // count for services made earlier.
    CaptureServices services() { return { &backend, own_pid }; }
    // x, y, w and h are the pet's rectangle on the screen, which decides the window or monitor
    // that is captured.
    Result<CapturedWindowScreenshot> capture(double x, double y, double w = 100, double h = 100)
    {
        return capture_context_window(app, services(), x, y, w, h);
    }
    // Replaces the whole listing; windows set earlier in the test are gone.
    void windows(std::vector<CaptureWindow> list) { backend.display.listing = WindowListing { std::move(list), std::nullopt }; }

    test::FakeApp app;
    FakeBackend backend;
};

// Keeps only the permission bits, without the file type. The zeroed struct makes a failed stat
// read as mode 0, which matches none of the modes expected here.
mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST_F(CaptureFlow, the_privacy_switch_stops_it_before_anything_is_asked)
{
    {
        // The inner block closes the stream, so the text is on disk before the capture reads it.
        std::ofstream config(app.data_dir() / "config.yaml");
        config << "privacy:\n  allow_screen_capture: false\n";
    }
    // The permission is missing as well. If the switch were looked at too late, a session would be
    // opened and a "request" logged.
    backend.display.granted = false;
    auto result = capture(0, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "screen capture is disabled in Mirevan settings");
    EXPECT_EQ(backend.opened, 0);
    EXPECT_TRUE(backend.display.calls.empty());

    {
        std::ofstream config(app.data_dir() / "config.yaml");
        // The bracket is never closed, so the YAML cannot be read. The capture then stops with an
        // error that names the file, rather than going on as if screen capture were allowed.
        config << "privacy: [\n";
    }
    auto broken = capture(0, 0);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("config.yaml")) << broken.error();
}

TEST_F(CaptureFlow, needs_the_permission_or_a_display)
{
    backend.display.granted = false;
    auto refused = capture(0, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "screen recording permission is required for window screenshots");
    // A failed preflight leads to one request, and after a refusal nothing is captured.
    EXPECT_EQ(backend.display.calls, std::vector<std::string> { "request" });

    // Preflight still says no here; the positive answer to the request is enough to go on.
    backend.display.grant_on_request = true;
    EXPECT_TRUE(capture(0, 0)) << "granted on request";

    // A display that cannot be opened gives the caller the permission text, not the backend's own
    // reason. Only the diagnosis and the permission status show that one.
    backend.failure = "cannot open display :99";
    auto no_display = capture(0, 0);
    ASSERT_FALSE(no_display);
    EXPECT_EQ(no_display.error(), "screen recording permission is required for window screenshots");

    // A null backend is allowed and ends in the same error.
    auto without_backend = capture_context_window(app, { nullptr, own_pid }, 0, 0, 10, 10);
    ASSERT_FALSE(without_backend);
    EXPECT_EQ(without_backend.error(), "screen recording permission is required for window screenshots");
}

TEST_F(CaptureFlow, saves_the_window_under_the_pet)
{
    // Both windows cover the pet's rectangle, and the one listed first is captured. Only window 7
    // has an image, so picking the other would fail.
    windows({ app_window(7, { 100, 50, 640, 480 }, "  vim  "), app_window(8, { 0, 0, 1280, 800 }) });
    backend.display.window_images.emplace(7, content(640, 480));
    auto result = capture(300, 200, 64, 64);
    ASSERT_TRUE(result) << result.error();
    // The window's image has content, so the monitor is left alone.
    EXPECT_EQ(backend.display.calls, std::vector<std::string> { "window 7" });

    auto json = to_json(*result);
    EXPECT_EQ(json["window"], (Json { { "id", 7 }, { "x", 100.0 }, { "y", 50.0 }, { "width", 640.0 }, { "height", 480.0 } }));
    EXPECT_EQ(json["screenRect"], (Json { { "x", 100.0 }, { "y", 50.0 }, { "width", 640.0 }, { "height", 480.0 } }));
    EXPECT_EQ(json["appName"], "XTerm");
    // The title keeps its outer blanks; only one that is blank throughout is dropped, as a later
    // test shows.
    EXPECT_EQ(json["title"], "  vim  ");
    EXPECT_EQ(json["mimeType"], "image/jpeg");
    EXPECT_EQ(json["width"], 640);
    EXPECT_EQ(json["height"], 480);
    // The picture is handed on as a file path, not inside the JSON.
    EXPECT_FALSE(json.contains("dataUrl"));
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    // The order of the keys is part of the check as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string> { "window", "screenRect", "appName", "title", "path", "mimeType", "width", "height" }));

    fs::path path = json["path"].get<std::string>();
    auto folder = app.data_dir() / "ai-chat" / "screenshots";
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_TRUE(path.filename().string().starts_with("window-context-"));
    EXPECT_EQ(path.extension(), ".jpg");
    // File and folder are open to their owner alone, since a screenshot can show anything that was
    // on the screen.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    std::ifstream file(path, std::ios::binary);
    std::string head(3, '\0');
    file.read(head.data(), 3);
    // A JPEG file starts with the bytes FF D8 FF, so the content matches the mime type and the
    // extension.
    EXPECT_EQ(head, "\xFF\xD8\xFF");
}

TEST_F(CaptureFlow, the_screen_rectangle_is_the_part_of_the_window_the_image_shows)
{
    // A window 200 points off the left edge, read from the screen: only its
    // visible 286 x 341 points are in the image.
    windows({ app_window(7, { -200, 300, 486, 341 }) });
    backend.display.window_images.emplace(7, content(286, 341));
    // The visible part starts at x = 0 and is -200 + 486 = 286 wide. Without this entry the image
    // would be taken to show the whole window.
    backend.display.window_areas.emplace(7, WindowGeometry { 0, 300, 286, 341 });
    auto result = capture(10, 400, 64, 64);
    ASSERT_TRUE(result) << result.error();
    auto json = to_json(*result);
    EXPECT_EQ(json["window"], (Json { { "id", 7 }, { "x", -200.0 }, { "y", 300.0 }, { "width", 486.0 }, { "height", 341.0 } }));
    // window keeps the full geometry, while screenRect matches the image pixel for point. Anyone
    // placing a spot of the image on the screen needs the second: from -200 it would land 200
    // points too far left.
    EXPECT_EQ(json["screenRect"], (Json { { "x", 0.0 }, { "y", 300.0 }, { "width", 286.0 }, { "height", 341.0 } }));
    EXPECT_EQ(json["width"], 286);
}

TEST_F(CaptureFlow, blank_names_are_left_out)
{
    // The application name is only blanks and the title is absent. Both come out as null, and
    // their keys stay in the object.
    CaptureWindow unnamed { 7, 500, std::string(" \t"), std::nullopt, false, WindowGeometry { 0, 0, 400, 400 } };
    windows({ unnamed });
    backend.display.window_images.emplace(7, content(400, 400));
    auto result = capture(10, 10);
    ASSERT_TRUE(result) << result.error();
    auto json = to_json(*result);
    EXPECT_TRUE(json.contains("appName") && json["appName"].is_null());
    EXPECT_TRUE(json.contains("title") && json["title"].is_null());
}

TEST_F(CaptureFlow, a_blank_window_falls_back_to_its_part_of_the_monitor)
{
    // The window reaches 300.4 points past the monitor's right edge.
    windows({ app_window(7, { 1000, -20, 580, 300 }) });
    // One colour throughout, so the window's own image counts as blank and the monitor is tried
    // next.
    backend.display.window_images.emplace(7, solid(580, 300, 255, 255, 255));
    backend.display.window_monitor = MonitorGeometry { 0, 0, 1280, 800, true };
    auto result = capture(1100, 100);
    ASSERT_TRUE(result) << result.error();
    // The window spans 1000 to 1580 across and -20 to 280 down. Cut to the monitor's 1280x800 that
    // leaves 1000 to 1280 and 0 to 280, a region of 280x280 at 1000,0.
    EXPECT_EQ(backend.display.calls, (std::vector<std::string> { "window 7", "region 0 1000,0 280x280" }));
    EXPECT_EQ(result->screen_rect, (ScreenContextRect { 1000, 0, 280, 280 }));
    // The window is reported uncut at 580, while the rectangle above is the part that was read
    // from the screen.
    EXPECT_EQ(result->window.width, 580);
    EXPECT_EQ(result->width, 100u) << "the region's image is the one saved";

    // Blank in both: the verdicts say why.
    backend.display.calls.clear();
    backend.display.region_image = solid(280, 280, 0, 0, 0);
    auto blank = capture(1100, 100);
    ASSERT_FALSE(blank);
    // The message carries the preflight result and both images with size and verdict, so it alone
    // tells which steps ran and what they gave.
    EXPECT_EQ(blank.error(),
        "captured screenshot is blank after window and monitor capture; preflight=true, window=580x300 blank=true, monitor=280x280 blank=true");

    // A window entirely off its monitor.
    windows({ app_window(7, { 1300, 0, 300, 300 }) });
    auto outside = capture(1350, 50);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "window is outside the current monitor");

    // A failed monitor lookup is reported with its own prefix, apart from a window that lies
    // outside.
    backend.display.window_monitor = make_error("no monitor");
    auto lookup = capture(1350, 50);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error(), "current monitor lookup failed: no monitor");
}

TEST_F(CaptureFlow, rounds_the_fallback_region)
{
    FakeDisplay display;
    // The monitor starts at x = 100, so the window's 150.5 becomes the offset 50.5 before it is
    // rounded.
    display.window_monitor = MonitorGeometry { 100, 0, 1000, 800, false };
    FakeSession session(display);
    auto region = capture_window_from_monitor(session, 1, { 150.5, 10.25, 99.5, 0.25 });
    ASSERT_TRUE(region) << region.error();
    // 50.5 -> 51 (halves away from zero); 0.25 high is still 1 pixel.
    EXPECT_EQ(display.calls, std::vector<std::string> { "region 100 51,10 100x1" });
    // Only the pixel region is rounded; the rectangle handed back keeps the window's exact
    // fractions.
    EXPECT_EQ(region->rect, (ScreenContextRect { 150.5, 10.25, 99.5, 0.25 }));

    display.region_image = make_error("BadMatch");
    auto failed = capture_window_from_monitor(session, 1, { 150, 10, 100, 100 });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "monitor screenshot fallback failed: BadMatch");
}

TEST_F(CaptureFlow, without_a_window_takes_the_monitor_under_the_pet)
{
    // The second monitor lies to the left of the primary one, so its coordinates are negative. The
    // primary one is last in the list, so taking simply the first would show.
    backend.display.monitors = std::vector<MonitorGeometry> { { -1920, 0, 1920, 1080, false }, { 0, 0, 1280, 800, true } };
    windows({ app_window(7, { 0, 0, 79, 400 }) }); // too narrow to count
    // The pet's centre is -450,150, which lies on the left monitor.
    auto result = capture(-500, 100);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(backend.display.calls, std::vector<std::string> { "monitor -1920,0" });
    auto json = to_json(*result);
    // There is no window to report, so the id is 0 and the monitor's rectangle stands in for both
    // window and screenRect.
    EXPECT_EQ(json["window"], (Json { { "id", 0 }, { "x", -1920.0 }, { "y", 0.0 }, { "width", 1920.0 }, { "height", 1080.0 } }));
    EXPECT_EQ(json["screenRect"], (Json { { "x", -1920.0 }, { "y", 0.0 }, { "width", 1920.0 }, { "height", 1080.0 } }));
    EXPECT_EQ(json["appName"], "Desktop");
    EXPECT_TRUE(json["title"].is_null());

    // The centre on no monitor: the primary one.
    backend.display.calls.clear();
    EXPECT_TRUE(capture(5000, 5000));
    EXPECT_EQ(backend.display.calls, std::vector<std::string> { "monitor 0,0" });

    // A desktop image has no further fallback, so a blank one is an error.
    backend.display.monitor_image = solid(1280, 800, 30, 30, 30);
    auto blank = capture(5000, 5000);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "desktop screenshot is blank; preflight=true, monitor=1280x800");

    backend.display.monitors = std::vector<MonitorGeometry> {};
    // At 0,0 the pet's centre is 50,50, which lies inside the window of width 79. The window is
    // passed over all the same, and the desktop path meets an empty monitor list.
    EXPECT_EQ(capture(0, 0).error(), "no monitor available for desktop capture");
    backend.display.monitors = make_error("RandR failed");
    EXPECT_EQ(capture(0, 0).error(), "monitor probe failed: RandR failed");
}

TEST_F(CaptureFlow, step_failures_name_the_step)
{
    // Each step puts its own prefix before the backend's text. A failed listing ends the capture
    // and does not lead to a desktop screenshot.
    backend.display.listing = make_error("no window manager");
    EXPECT_EQ(capture(0, 0).error(), "window enumeration failed: no window manager");

    windows({ app_window(7, { 0, 0, 400, 400 }) });
    // The listing has window 7 but there is no image for it. A failed window capture is reported
    // at once; the monitor fallback is for a blank image, not for an error.
    EXPECT_EQ(capture(10, 10).error(), "window screenshot failed: no such window");

    backend.display.window_images.emplace(7, RgbaImage { 400, 400, {} });
    backend.display.region_image = RgbaImage { 3, 3, std::vector<std::uint8_t>(36, 0) };
    // Two opaque pixels, red and green: not blank, but...
    backend.display.region_image->pixels[0] = 255;
    // A pixel is four bytes: red, green, blue, alpha. Bytes 0 and 3 make pixel 0 opaque red, and
    // bytes 5 and 7 make pixel 1 opaque green.
    backend.display.region_image->pixels[3] = 255;
    backend.display.region_image->pixels[5] = 200;
    backend.display.region_image->pixels[7] = 255;
    backend.display.region_image->pixels.resize(8); // ...fewer pixels than its size says
    auto broken = capture(10, 10);
    ASSERT_FALSE(broken);
    // Eight bytes are left where 3x3 pixels need 36. Only the prefix is compared, as the rest is
    // up to the encoder.
    EXPECT_TRUE(broken.error().starts_with("jpeg encode failed: ")) << broken.error();
}

TEST(CaptureFiles, captures_in_one_millisecond_keep_their_own_files)
{
    test::TempDir dir;
    // A fixed time, so that both saves want the same file name.
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    auto first = save_screenshot(dir.path(), "one", now);
    auto second = save_screenshot(dir.path(), "two", now);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(fs::path(*first).filename(), "window-context-1700000000123.jpg");
    // A taken name gets a counter, -1 for the first clash, instead of being overwritten.
    EXPECT_EQ(fs::path(*second).filename(), "window-context-1700000000123-1.jpg");
    std::ifstream one(*first);
    std::string text;
    one >> text;
    EXPECT_EQ(text, "one");

    // The name holds the milliseconds since the epoch. A time before it is refused rather than
    // written as a negative number.
    auto before_epoch = save_screenshot(dir.path(), "x", std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
    EXPECT_FALSE(before_epoch);

    // A link planted under the next name is not followed.
    auto target = dir.path() / "elsewhere";
    // The link's target does not exist, so a check that follows links would find the name free.
    // The folder is there from the saves above.
    fs::create_symlink(target, dir.path() / "ai-chat" / "screenshots" / "window-context-1.jpg");
    auto planted = save_screenshot(dir.path(), "x", std::chrono::system_clock::time_point(std::chrono::milliseconds(1)));
    ASSERT_TRUE(planted);
    EXPECT_EQ(fs::path(*planted).filename(), "window-context-1-1.jpg");
    // The image went to the name with the counter, and nothing was created through the link.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CaptureFlow, the_diagnosis_reports_each_step)
{
    // Window 8 is only 50x50, too small to be a candidate, but it still counts in windowCount.
    windows({ app_window(7, { 100, 50, 640, 480 }), app_window(8, { 0, 0, 50, 50 }) });
    backend.display.window_images.emplace(7, solid(640, 480, 255, 255, 255));
    {
        // The privacy switch stops a capture but not the diagnosis, which runs its steps here and
        // ends with ready set to true.
        std::ofstream config(app.data_dir() / "config.yaml");
        config << "privacy:\n  allow_screen_capture: false\n";
    }
    // The size is brought into range before use: the width 1e9 becomes 4096 and the height, which
    // is not a number, becomes 1.
    auto json = diagnose_screen_context_capture(app, services(), 300, 200, 1e9, std::nan(""));
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    // All keys are present whatever happened; a step that gave nothing has null as its value.
    EXPECT_EQ(keys, (std::vector<std::string> { "ready", "screenCapturePreflight", "bundleIdentifier", "executablePath", "appDataDir",
                        "currentPid", "targetRect", "windowCount", "candidateCount", "matchedWindow", "matchedAppName", "matchedTitle",
                        "windowCapture", "monitorCapture", "error" }));
    // The window is blank, the monitor region is not.
    EXPECT_EQ(json["ready"], true);
    EXPECT_EQ(json["screenCapturePreflight"], true);
    EXPECT_EQ(json["bundleIdentifier"], "app.mirevan.pet");
    EXPECT_TRUE(json["executablePath"].is_string());
    EXPECT_EQ(json["appDataDir"], app.data_dir().string());
    EXPECT_EQ(json["currentPid"], own_pid);
    EXPECT_EQ(json["targetRect"], (Json { { "x", 300.0 }, { "y", 200.0 }, { "width", 4096.0 }, { "height", 1.0 } }));
    EXPECT_EQ(json["windowCount"], 2);
    EXPECT_EQ(json["candidateCount"], 1);
    EXPECT_EQ(json["matchedWindow"]["id"], 7);
    EXPECT_EQ(json["matchedAppName"], "XTerm");
    EXPECT_EQ(json["matchedTitle"], "Terminal");
    EXPECT_EQ(json["windowCapture"]["blank"], true);
    EXPECT_EQ(json["monitorCapture"]["blank"], false);
    EXPECT_TRUE(json["error"].is_null());

    // Both blank: not ready, and no error; the verdicts tell.
    backend.display.region_image = solid(10, 10, 0, 0, 0);
    json = diagnose_screen_context_capture(app, services(), 300, 200, 10, 10);
    EXPECT_EQ(json["ready"], false);
    EXPECT_TRUE(json["error"].is_null());

    // The fallback's own text is kept whole.
    backend.display.region_image = make_error("BadMatch");
    json = diagnose_screen_context_capture(app, services(), 300, 200, 10, 10);
    // The prefix stands twice: capture_window_from_monitor adds it once, as its own test shows,
    // and the diagnosis puts it in front again.
    EXPECT_EQ(json["error"], "monitor screenshot fallback failed: monitor screenshot fallback failed: BadMatch");

    // Without permission: the match is reported, nothing is captured.
    backend.display.calls.clear();
    // Unlike a capture, the diagnosis does not ask for a missing permission. The windows can still
    // be listed, so the match is reported.
    backend.display.granted = false;
    json = diagnose_screen_context_capture(app, services(), 300, 200, 10, 10);
    EXPECT_EQ(json["matchedWindow"]["id"], 7);
    EXPECT_TRUE(json["windowCapture"].is_null());
    EXPECT_TRUE(json["monitorCapture"].is_null());
    EXPECT_EQ(json["ready"], false);
    EXPECT_EQ(json["error"], "screen recording permission preflight is false for this app build");
    EXPECT_TRUE(backend.display.calls.empty()) << "no request, no capture";

    // Nothing under the pet: no desktop capture.
    json = diagnose_screen_context_capture(app, services(), 3000, 3000, 10, 10);
    EXPECT_EQ(json["windowCount"], 2);
    EXPECT_EQ(json["candidateCount"], 1);
    EXPECT_TRUE(json["matchedWindow"].is_null());
    EXPECT_EQ(json["error"], "no target window matched Mirevan position");

    backend.failure = "cannot open display :99";
    json = diagnose_screen_context_capture(app, services(), 0, 0, 10, 10);
    // With no session there is no listing, so the number of windows is unknown and null, while the
    // number of candidates is plainly 0.
    EXPECT_TRUE(json["windowCount"].is_null());
    EXPECT_EQ(json["candidateCount"], 0);
    EXPECT_EQ(json["error"], "window enumeration failed: cannot open display :99");
}

// The probe reads a region of up to 160x120 from the middle of the monitor. For 1920x1080 that is
// (1920 - 160) / 2 = 880 and (1080 - 120) / 2 = 480.
TEST(CapturePermission, probes_the_middle_of_the_primary_monitor)
{
    struct Case {
        std::vector<MonitorGeometry> monitors;
        std::string region;
    };
    // A monitor smaller than the probe is read whole from 0,0, and a width of 0 is raised to 1 so
    // that the region is never empty.
    Case const cases[] = {
        { { { 0, 0, 1920, 1080, true } }, "region 0 880,480 160x120" },
        { { { 0, 0, 100, 50, true } }, "region 0 0,0 100x50" },
        { { { 0, 0, 0, 600, true } }, "region 0 0,240 1x120" },
        // None primary: the first.
        { { { 5, 0, 800, 600, false }, { 9, 0, 800, 600, false } }, "region 5 320,240 160x120" },
        { { { 5, 0, 800, 600, false }, { 9, 0, 800, 600, true } }, "region 9 320,240 160x120" },
    };
    for (auto const& c : cases) {
        // A new backend for each row, so its log holds that row's probe and nothing else.
        FakeBackend backend;
        backend.display.monitors = c.monitors;
        auto status = permission_status({ &backend, own_pid });
        EXPECT_EQ(backend.display.calls, std::vector<std::string> { c.region });
        EXPECT_TRUE(status.capture_probe);
        EXPECT_FALSE(status.error);
    }

    FakeBackend backend;
    auto json = to_json(permission_status({ &backend, own_pid }));
    // The whole text is compared, which fixes the order of the keys as well as their values.
    EXPECT_EQ(json.dump(), R"({"supported":true,"granted":true,"preflight":true,"captureProbe":true,"bundleScoped":false,"error":null})");

    // The region is read without an error but is blank, so the probe does not count as passed.
    backend.display.region_image = solid(160, 120, 0, 0, 0);
    EXPECT_FALSE(permission_status({ &backend, own_pid }).capture_probe);

    backend.display.region_image = make_error("BadMatch");
    // The permission is still granted here; the error belongs to the probe that follows it.
    EXPECT_EQ(to_json(permission_status({ &backend, own_pid }))["error"], "screen capture probe failed: BadMatch");
    backend.display.monitors = std::vector<MonitorGeometry> {};
    EXPECT_EQ(to_json(permission_status({ &backend, own_pid }))["error"], "monitor probe found no displays");

    // Not granted: no probe.
    backend.display.calls.clear();
    backend.display.granted = false;
    // A missing permission is a plain state and not an error, so error stays null.
    EXPECT_EQ(to_json(permission_status({ &backend, own_pid })).dump(),
        R"({"supported":true,"granted":false,"preflight":false,"captureProbe":false,"bundleScoped":false,"error":null})");
    EXPECT_TRUE(backend.display.calls.empty());

    // No display at all: not granted, with the reason.
    backend.failure = "cannot open display :99";
    // Here the backend's own reason is passed on, where a capture would only say that the
    // permission is required.
    auto none = to_json(permission_status({ &backend, own_pid }));
    EXPECT_EQ(none["granted"], false);
    EXPECT_EQ(none["error"], "cannot open display :99");
}
