// The X11 capture layer against a real X server (the private Xvfb and
// openbox of this test program, no compositor): the window list with names
// and processes, window and region images, and a display that cannot be
// reached. Every test skips without a display.

// GoogleTest first: the X headers define macros that clash with its names.
#include <gtest/gtest.h>

#include "platform/screen_context_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace mirevan;
using namespace mirevan::screen_context_capture;

namespace {

// A red window of another client, managed by the window manager.
class RedWindow {
public:
    RedWindow()
        : m_display(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr)
    {
        if (!m_display)
            return;
        int screen = DefaultScreen(m_display);
        XColor red {};
        XAllocNamedColor(m_display, DefaultColormap(m_display, screen), "red", &red, &red);
        XSetWindowAttributes attributes {};
        attributes.background_pixel = red.pixel;
        m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 200, 150, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWBackPixel, &attributes);
        XClassHint hint { const_cast<char*>("probe"), const_cast<char*>("Probe") };
        XSetClassHint(m_display, m_window, &hint);
        // "café" in Latin-1, as WM_NAME carries it.
        char const title[] = "caf\xe9";
        XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<unsigned char const*>(title), 4);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        managed = wait_until_listed();
    }

    ~RedWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    Window id() const { return m_window; }
    bool managed { false };

private:
    bool wait_until_listed()
    {
        Atom stacking = XInternAtom(m_display, "_NET_CLIENT_LIST_STACKING", False);
        for (int i = 0; i < 100; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(m_display, DefaultRootWindow(m_display), stacking, 0, 4096, False, XA_WINDOW, &type, &format, &count, &remaining,
                &data);
            bool found = false;
            if (data) {
                auto const* windows = reinterpret_cast<unsigned long const*>(data);
                found = std::find(windows, windows + count, m_window) != windows + count;
                XFree(data);
            }
            if (found) {
                // Let the window manager finish framing it.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Display* m_display;
    Window m_window { 0 };
};

std::array<std::uint8_t, 4> pixel_at(RgbaImage const& image, std::uint32_t x, std::uint32_t y)
{
    auto const* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

} // namespace

TEST(X11Capture, lists_another_clients_window_and_reads_it_opaque)
{
    RedWindow red;
    if (!red.managed)
        GTEST_SKIP() << "no X display with a window manager";
    auto session = platform::make_x11_capture_backend("", 1)->open_session();
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE((*session)->preflight());
    auto listing = (*session)->list_windows();
    ASSERT_TRUE(listing) << listing.error();

    auto const& windows = listing->windows;
    auto it = std::find_if(windows.begin(), windows.end(), [&](auto const& window) { return window.id == red.id(); });
    ASSERT_NE(it, windows.end());
    EXPECT_EQ(it->app_name, "Probe");
    EXPECT_EQ(it->title, "caf\xc3\xa9");
    // The window sets no _NET_WM_PID: its client's process comes from the
    // X-Resource extension, and it is this test's.
    EXPECT_EQ(it->pid, ::getpid());
    EXPECT_EQ(it->minimized, false);
    ASSERT_TRUE(it->geometry);
    auto const frame = *it->geometry;
    // The frame holds the 300x200 client and the window manager's decorations.
    EXPECT_GE(frame.width, 300u);
    EXPECT_GE(frame.height, 200u);
    ASSERT_TRUE(listing->on_screen);
    EXPECT_TRUE(std::any_of(listing->on_screen->begin(), listing->on_screen->end(),
        [&](auto const& record) { return record.number == std::int64_t(red.id()) && record.layer == 0; }));

    // Without a compositor the window is read from the screen, and its
    // 24-bit pixels are opaque.
    auto image = (*session)->capture_window(red.id());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, frame.width);
    EXPECT_EQ(image->height, frame.height);
    EXPECT_EQ(pixel_at(*image, image->width / 2, image->height / 2), (std::array<std::uint8_t, 4> { 255, 0, 0, 255 }));
    EXPECT_DOUBLE_EQ(image_diagnostic(*image).transparent_percent, 0);

    auto monitor = (*session)->window_monitor(red.id());
    ASSERT_TRUE(monitor) << monitor.error();
    EXPECT_EQ(monitor->width, 1280u);
}

TEST(X11Capture, reads_monitors_and_regions)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    auto session = platform::make_x11_capture_backend("", 1)->open_session();
    if (!session)
        GTEST_SKIP() << session.error();
    auto monitors = (*session)->monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    auto const& monitor = monitors->front();
    EXPECT_EQ(monitor.width, 1280u);
    EXPECT_EQ(monitor.height, 800u);

    auto region = (*session)->capture_region(monitor, 10, 20, 30, 40);
    ASSERT_TRUE(region) << region.error();
    EXPECT_EQ(region->width, 30u);
    EXPECT_EQ(region->height, 40u);
    EXPECT_EQ(region->pixels.size(), 30u * 40u * 4u);
    auto whole = (*session)->capture_monitor(monitor);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 1280u);

    // A region past the screen's edge keeps the part on the screen.
    auto edge = (*session)->capture_region(monitor, 1270, 790, 30, 30);
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(edge->width, 10u);
    EXPECT_EQ(edge->height, 10u);
}

TEST(X11Capture, a_display_that_cannot_be_reached_is_named)
{
    auto session = platform::make_x11_capture_backend(":987", 1)->open_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "cannot open the X display :987");
}
