// Watches the X display for the first painted frame of a window, as the
// start-up benchmark needs it: from X's side, whatever the page's own timing
// says. It waits for a top-level window with the given title to be created,
// then reads the window's image every few milliseconds until it shows a
// painted frame (see below; see-through windows only, as under a
// compositor). It reads the screen once before it prints "watching", so
// that a window's image can be told from a copy of what lay under it. It
// prints "watching" once it listens, then "painted
// <milliseconds since the epoch>" and exits 0, or a message and exits 1 when
// the time runs out. A window with the title that exists already (built
// hidden) is watched too. Build target mirevan_bench_first_paint; run
// build/tools/mirevan_bench_first_paint --title TITLE [--timeout-ms N]
// [--visible-share S] [--clear-share S] [--dump FILE.pam].

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A new window's image starts as a copy of what lies under it (all opaque
// but where the window's shape cuts it, as at a panel's rounded corners);
// the toolkit then clears it (all clear) and the page paints into it. A
// pixel counts as visible where it is not clear and differs from what lay
// under it when the watch began, so that the copy does not count. The
// first painted frame is the first image with at least these shares of
// visible and of clear pixels. The defaults fit the pet, whose
// sprite fills about a third of its window; a panel that fills its window
// but for its rounded corners takes a high visible share and a clear share
// below its corners' (--visible-share 0.5 --clear-share 0.0005).
struct Shares {
    double visible = 0.02;
    double clear = 0.2;
};
constexpr auto poll_interval = std::chrono::milliseconds(5);

long long epoch_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the window's image shows a painted frame: see-through (depth 32)
// windows only, since only their alpha tells a clear pixel from a painted
// one. `screen` is the root window's image from before the window was shown.
// With a dump path, the image is also written there (a PAM file) when it
// counts as painted, to check what was seen.
bool shows_painted_frame(Display* display, Window window, XImage* screen, Shares shares, char const* dump_path)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable
        || attributes.width <= 0 || attributes.height <= 0 || attributes.depth != 32)
        return false;
    int left = 0;
    int top = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child))
        return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    // What lay under a pixel, or none where the screen's image ends.
    auto under = [&](int x, int y) -> long {
        int const sx = left + x;
        int const sy = top + y;
        if (!screen || sx < 0 || sy < 0 || sx >= screen->width || sy >= screen->height)
            return -1;
        return long(XGetPixel(screen, sx, sy) & 0xffffff);
    };
    long visible = 0;
    long clear = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long const pixel = XGetPixel(image, x, y);
            if (!(pixel >> 24))
                ++clear;
            else if (long(pixel & 0xffffff) != under(x, y))
                ++visible;
        }
    }
    double const pixels = double(image->width) * image->height;
    bool const painted = visible >= shares.visible * pixels && clear >= shares.clear * pixels;
    if (dump_path && painted) {
        if (FILE* file = std::fopen(dump_path, "wb")) {
            std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image->width,
                image->height);
            for (int y = 0; y < image->height; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    unsigned long pixel = XGetPixel(image, x, y);
                    unsigned char rgba[4] = { static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                        static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 24) };
                    std::fwrite(rgba, 1, 4, file);
                }
            }
            std::fclose(file);
        }
    }
    XDestroyImage(image);
    return painted;
}

}

int main(int argc, char** argv)
{
    std::string title;
    char const* dump_path = nullptr;
    long long timeout_ms = 30000;
    Shares shares;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0)
            title = argv[i + 1];
        else if (std::strcmp(argv[i], "--timeout-ms") == 0)
            timeout_ms = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--visible-share") == 0)
            shares.visible = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--clear-share") == 0)
            shares.clear = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dump") == 0)
            dump_path = argv[i + 1];
    }
    if (title.empty() || timeout_ms <= 0 || !(shares.visible > 0) || shares.clear < 0) {
        std::fprintf(stderr,
            "usage: mirevan_bench_first_paint --title TITLE [--timeout-ms N] [--visible-share S] [--clear-share S] "
            "[--dump FILE.pam]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(bench::ignore_x_errors);
    Window const root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XWindowAttributes root_attributes;
    XImage* screen = XGetWindowAttributes(display, root, &root_attributes)
        ? XGetImage(display, root, 0, 0, root_attributes.width, root_attributes.height, AllPlanes, ZPixmap)
        : nullptr;
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);

    long long const deadline = epoch_ms() + timeout_ms;
    // Top-level windows created since we listen, and one with the title
    // that exists already; the one with the title, once it has one.
    std::vector<Window> created;
    Window target = bench::find_window(display, root, title, 2);
    while (epoch_ms() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root)
                created.push_back(event.xcreatewindow.window);
        }
        if (target == None) {
            for (Window window : created) {
                if (bench::window_title(display, window) == title) {
                    target = window;
                    break;
                }
            }
        }
        if (target != None && shows_painted_frame(display, target, screen, shares, dump_path)) {
            std::printf("painted %lld\n", epoch_ms());
            return 0;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    std::fprintf(stderr, "no painted window titled \"%s\" within %lld ms\n", title.c_str(), timeout_ms);
    return 1;
}
