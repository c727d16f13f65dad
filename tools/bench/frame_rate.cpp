// Counts how often a window's contents change, as X sees them: the pet
// benchmarks print it beside CPU and memory, since a pet that costs little
// should update its window only when something visible changes. It finds
// the top-level window with the given title (it must exist already), asks
// the X server's damage extension to report each time the window's
// contents change, and after the given time prints "updates <count>
// <seconds>" and "damaged <pixels>" (the area of every update's damage,
// summed: a window that repaints only what moves shows few pixels an
// update) and exits 0 (1 with a message when the window is not found).
// Each report is acknowledged at once, so one report stands for one update
// (several changes within the time the report takes to arrive count once).
// Build target mirevan_bench_frame_rate; run
// build/tools/mirevan_bench_frame_rate --title TITLE --seconds N.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "x_windows.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

int main(int argc, char** argv)
{
    std::string title;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0)
            title = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    if (title.empty() || !(seconds > 0)) {
        std::fprintf(stderr, "usage: mirevan_bench_frame_rate --title TITLE --seconds N\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "the X server has no damage extension\n");
        return 1;
    }
    XSetErrorHandler(bench::ignore_x_errors);
    Window const window = bench::find_window(display, DefaultRootWindow(display), title, 2);
    if (window == None) {
        std::fprintf(stderr, "no window titled \"%s\"\n", title.c_str());
        return 1;
    }
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    XserverRegion const parts = XFixesCreateRegion(display, nullptr, 0);
    XSync(display, False);

    using Clock = std::chrono::steady_clock;
    auto const started = Clock::now();
    auto const until = started + std::chrono::duration<double>(seconds);
    long updates = 0;
    long long damaged = 0;
    pollfd connection { ConnectionNumber(display), POLLIN, 0 };
    while (Clock::now() < until) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damage_event + XDamageNotify) {
                ++updates;
                XDamageSubtract(display, damage, None, parts);
                int count = 0;
                if (XRectangle* rectangles = XFixesFetchRegion(display, parts, &count)) {
                    for (int i = 0; i < count; ++i)
                        damaged += static_cast<long long>(rectangles[i].width) * rectangles[i].height;
                    XFree(rectangles);
                }
            }
        }
        XFlush(display);
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left > 0)
            poll(&connection, 1, static_cast<int>(left));
    }
    double const elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    XFixesDestroyRegion(display, parts);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    std::printf("updates %ld %.3f\ndamaged %lld\n", updates, elapsed, damaged);
    return 0;
}
